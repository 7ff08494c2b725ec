// The module that draws for the material system.
#pragma once
#include "platform/public/iappsystem.h"

#define SHADER_BACKEND_INTERFACE_VERSION "KShaderBackEnd001"

class IShaderBackEnd : public IAppSystem
{
public:
    // Shaders the back end offers; materials bound to any other draw nothing.
    virtual int GetShaderCount() = 0;
    // Whether it draws anything at all (an empty back end answers false).
    virtual bool CanDraw() = 0;

protected:
    ~IShaderBackEnd() = default;
};
