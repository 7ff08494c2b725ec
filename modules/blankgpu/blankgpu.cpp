// The empty shader back end: it offers no shaders and draws nothing, for programs that only
// need materials to exist.
#include <cstring>

#include "foundation/interface.h"
#include "platform/public/ishaderbackend.h"

namespace
{
class CBlankGpu final : public IShaderBackEnd
{
public:
    bool Connect(CreateInterfaceFn) override { return true; }
    void Disconnect() override {}
    void* QueryInterface(const char* pInterfaceName) override
    {
        return pInterfaceName && strcmp(pInterfaceName, SHADER_BACKEND_INTERFACE_VERSION) == 0
                   ? static_cast<IShaderBackEnd*>(this)
                   : nullptr;
    }
    int Init() override { return INIT_OK; }
    void Shutdown() override {}

    int GetShaderCount() override { return 0; }
    bool CanDraw() override { return false; }
};

CBlankGpu s_BlankGpu;

void* CreateBlankGpu()
{
    return static_cast<IShaderBackEnd*>(&s_BlankGpu);
}

InterfaceRegistration s_Registration(CreateBlankGpu, SHADER_BACKEND_INTERFACE_VERSION);
}  // namespace
