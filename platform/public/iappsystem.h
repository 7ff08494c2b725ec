// Interface factories and the application-system contract every loadable service follows.
#pragma once

// Looks an object up by its interface version name ("KFileSystem018"); null when not offered.
using CreateInterfaceFn = void* (*)(const char* pName, int* pReturnCode);

// Values a factory stores through its return-code pointer.
enum
{
    IFACE_OK = 0,
    IFACE_FAILED = 1,
};

// Values of IAppSystem::Init.
enum
{
    INIT_FAILED = 0,
    INIT_OK = 1,
};

class IAppSystem
{
public:
    // The factory finds the other systems of the group.
    virtual bool Connect(CreateInterfaceFn factory) = 0;
    virtual void Disconnect() = 0;
    // Further interfaces the same object offers; null when none.
    virtual void* QueryInterface(const char* pInterfaceName) = 0;
    virtual int Init() = 0;
    virtual void Shutdown() = 0;

protected:
    // Systems belong to the module that made them; no group deletes one.
    ~IAppSystem() = default;
};

// A system of the TInterface kind that connects and initialises and offers no further interface:
// the ground of stand-ins that serve only some of their interface's calls.
template <class TInterface>
class CNullAppSystem : public TInterface
{
public:
    bool Connect(CreateInterfaceFn) override { return true; }
    void Disconnect() override {}
    void* QueryInterface(const char*) override { return nullptr; }
    int Init() override { return INIT_OK; }
    void Shutdown() override {}
};
