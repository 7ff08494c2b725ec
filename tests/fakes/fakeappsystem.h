// The group calls every service of a test answers the same way: it connects and initialises, and
// offers no further interface.
#pragma once
#include "platform/public/iappsystem.h"

template <class TInterface>
class CFakeAppSystem : public TInterface
{
public:
    bool Connect(CreateInterfaceFn) override { return true; }
    void Disconnect() override {}
    void* QueryInterface(const char*) override { return nullptr; }
    int Init() override { return INIT_OK; }
    void Shutdown() override {}
};
