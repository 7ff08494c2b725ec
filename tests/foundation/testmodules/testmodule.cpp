// A module as the loader expects one: its registry answers through the exported CreateInterface.
#include "foundation/interface.h"
#include "tests/foundation/testmodules/testservice.h"

namespace
{
class CTestService final : public ITestService
{
public:
    int Answer() override { return MODULE_ANSWER; }
};

CTestService s_Service;

void* CreateTestService()
{
    return static_cast<ITestService*>(&s_Service);
}

InterfaceRegistration s_Registration(CreateTestService, TEST_SERVICE_VERSION);
}  // namespace

#ifdef MODULE_BUILT_DEBUG
// Marks this module as a debug build.
extern "C" __attribute__((visibility("default"))) const int BuiltDebug = 1;
#endif
