// The serializer application system and the four calls that drive the data model, the element
// framework and the serializer system together.
#pragma once
#include "platform/public/iappsystem.h"

class IDataModel;

inline constexpr const char* DMSERIALIZERS_INTERFACE_VERSION = "KDmSerializers001";

class IDmSerializers : public IAppSystem
{
protected:
    ~IDmSerializers() = default;
};

// Installs the element factories when it connects; registers the keyvalues-text importers, the legacy
// updaters and the named formats when it initialises.
class CDmSerializers final : public IDmSerializers
{
public:
    bool Connect(CreateInterfaceFn factory) override;
    void Disconnect() override {}
    void* QueryInterface(const char* pInterfaceName) override;
    int Init() override;
    void Shutdown() override {}
};

extern CDmSerializers g_DmSerializers;
extern IDmSerializers* g_pDmSerializers;

// Registers the built-in encodings ("keyvalues", "keyvalues2", "keyvalues2_flat", "binary") in that order.
void InstallBuiltinEncodings(IDataModel* pDataModel);

// Connect and Init go data model, element framework, serializers; Shutdown and Disconnect the reverse.
bool ConnectDataModel(CreateInterfaceFn factory);
int InitDataModel();
void ShutdownDataModel();
void DisconnectDataModel();
