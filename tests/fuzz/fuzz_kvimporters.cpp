// Reads arbitrary text with the keyvalues-text importers (the first byte picks one), writes back what
// was read and unloads it.
#include "tests/fuzz/fuzzdatamodel.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitDataModel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const s_Importers[] = {"actbusy", "commentary", "entitylayer", "kmt", "kmf"};
    if (size == 0 || size > (4u << 20))
        return 0;
    FuzzReadAndRewrite(data + 1, size - 1, s_Importers[data[0] % 5], true, FUZZ_NO_ROUND_TRIP);
    return 0;
}
