// The legacy movie-format updaters "tpx_v1" to "tpx_v9": each converts a tree read from a file of
// its version to the next and hands it on, so one call runs every remaining step.
#pragma once
#include "datamodel/idmserializers.h"

class IDataModel;

class CDmeBaseImporter : public IDmLegacyUpdater
{
protected:
    ~CDmeBaseImporter() = default;
};

class CTPXBaseImporter : public CDmeBaseImporter
{
public:
    constexpr CTPXBaseImporter(const char* pFormatName, const char* pNextFormatName)
        : m_pFormatName(pFormatName), m_pNextFormatName(pNextFormatName)
    {
    }

    const char* GetName() const override { return m_pFormatName; }
    // True when no updater is registered under the next version's name.
    bool IsLatestVersion() const override;
    // This version's fix-up, then the next version's updater when one is registered.
    bool Update(CDmElement** ppRoot) override;

protected:
    ~CTPXBaseImporter() = default;

private:
    const char* m_pFormatName;
    const char* m_pNextFormatName;
};

// The nine updaters in version order.
int GetLegacyUpdaterCount();
IDmLegacyUpdater* GetLegacyUpdater(int i);

void InstallTPXV1Updater(IDataModel* pDataModel);
void InstallTPXV2Updater(IDataModel* pDataModel);
void InstallTPXV3Updater(IDataModel* pDataModel);
void InstallTPXV4Updater(IDataModel* pDataModel);
void InstallTPXV5Updater(IDataModel* pDataModel);
void InstallTPXV6Updater(IDataModel* pDataModel);
void InstallTPXV7Updater(IDataModel* pDataModel);
void InstallTPXV8Updater(IDataModel* pDataModel);
void InstallTPXV9Updater(IDataModel* pDataModel);
