// The precache system, which hands resource lists to per-kind handlers.
#pragma once
#include "platform/public/iappsystem.h"

#define PRECACHE_SYSTEM_INTERFACE_VERSION "KPrecacheSystem001"

class IPrecacheHandler;

// Handler kinds are numbered 0 to PRECACHE_HANDLER_COUNT - 1.
inline constexpr int PRECACHE_HANDLER_COUNT = 5;

class IPrecacheSystem : public IAppSystem
{
public:
    virtual void RegisterHandler(IPrecacheHandler* pHandler, int nKind) = 0;

protected:
    ~IPrecacheSystem() = default;
};
