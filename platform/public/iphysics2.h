// The physics service, as far as start-up reaches into it.
#pragma once

#define PHYSICS2_INTERFACE_VERSION "Physics2 Interface v0.5"

class IPhysics2Core;

class IPhysics2
{
public:
    // The shared core object, kept in a global once the service is connected.
    virtual IPhysics2Core* GetCore() = 0;

protected:
    ~IPhysics2() = default;
};
