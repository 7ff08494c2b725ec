// The version-control client module. No depot is reachable from here, so every file is new to it
// and nothing can be opened; no shell or outside program is ever started.
#include <cstring>
#include <string>

#include "foundation/interface.h"
#include "platform/public/ip4.h"

namespace
{
class CRevCtl final : public IP4
{
public:
    bool Connect(CreateInterfaceFn) override { return true; }
    void Disconnect() override {}
    void* QueryInterface(const char* pInterfaceName) override
    {
        return pInterfaceName && strcmp(pInterfaceName, P4_INTERFACE_VERSION) == 0 ? static_cast<IP4*>(this) : nullptr;
    }
    int Init() override { return INIT_OK; }
    void Shutdown() override {}

    bool OpenFileForAdd(const char*) override { return false; }
    bool OpenFileForEdit(const char*) override { return false; }
    bool IsFileInPerforce(const char*) override { return false; }
    void SetChangelistDescription(const char* pDescription) override { m_Description = pDescription ? pDescription : ""; }

private:
    std::string m_Description;
};

CRevCtl s_RevCtl;

void* CreateRevCtl()
{
    return static_cast<IP4*>(&s_RevCtl);
}

InterfaceRegistration s_Registration(CreateRevCtl, P4_INTERFACE_VERSION);
}  // namespace
