// A set of application systems brought up and taken down together.
#pragma once
#include "foundation/interface.h"

class IAppSystemGroup
{
public:
    virtual bool Create() = 0;
    virtual bool PreInit() = 0;
    virtual int Main() = 0;
    virtual void PostShutdown() = 0;
    virtual void Destroy() = 0;

    // The start-up and shutdown stages alone, for callers that run their own loop in between.
    virtual int Startup() = 0;
    virtual void Shutdown() = 0;

    virtual ModuleHandle_t LoadModuleDLL(const char* pDLLName) = 0;

protected:
    ~IAppSystemGroup() = default;
};
