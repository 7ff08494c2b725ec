// Reads arbitrary bytes as a "binary" element file, writes back what was read and unloads it.
#include "tests/fuzz/fuzzdatamodel.h"

SP_ELEMENT_FILE_FUZZER("binary", false, FUZZ_NO_ROUND_TRIP)
