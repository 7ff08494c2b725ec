// The act-busy script encoding ("actbusy"): the busy behaviours listed in a script's top-level
// block as elements, written back as a whole script with its explanatory header.
#pragma once
#include "serializers/kvimport/importkeyvaluebase.h"

class CDmAttribute;
class IDataModel;

class CImportActBusy final : public CImportKeyValueBase
{
public:
    const char* GetName() const override { return "actbusy"; }
    const char* GetDescription() const override { return "ActBusy Script File"; }
    bool Serialize(CUtlByteBuffer& outBuf, CDmElement* pRoot) override;
    CDmElement* UnserializeFromKeyValues(KeyValues* pKeyValues) override;

    bool ReadActBusy(CDmAttribute* pChildren, KeyValues* pActBusy);
    void WriteActBusyHeader(CUtlByteBuffer& buf);

private:
    CDmElement* ReadList(KeyValues* pKeyValues);
};

void InstallActBusyImporter(IDataModel* pDataModel);
