// The application system that owns the FBX layer's manager. One static instance serves the process;
// the converter installs it at start-up and shuts it down at the end rather than adding it to a
// group.
#pragma once
#include "platform/public/iappsystem.h"

class FbxManager;

class IFbxSystem : public IAppSystem
{
public:
    // Created on first use; a manager the layer refuses ends the process.
    virtual FbxManager* GetFbxManager() = 0;

protected:
    ~IFbxSystem() = default;
};

class CFbxSystem final : public IFbxSystem
{
public:
    bool Connect(CreateInterfaceFn) override { return true; }
    void Disconnect() override {}
    void* QueryInterface(const char*) override { return nullptr; }
    int Init() override;
    void Shutdown() override;
    FbxManager* GetFbxManager() override;

private:
    FbxManager* m_pManager = nullptr;
};

// Null until installed or initialised.
extern IFbxSystem* g_pFbxSystem;

void InstallFbxSystem();
void ShutdownFbxSystem();
