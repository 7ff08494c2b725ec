// Reads arbitrary bytes as a "keyvalues" element file, writes back what was read and unloads it.
#include "tests/fuzz/fuzzdatamodel.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitDataModel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    FuzzReadAndRewrite(data, size, "keyvalues", true);
    return 0;
}
