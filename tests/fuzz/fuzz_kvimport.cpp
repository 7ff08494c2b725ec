// Reads arbitrary bytes as a "keyvalues" element file, writes back what was read, checks that the
// text written reads back to the same values, and unloads it.
#include "tests/fuzz/fuzzdatamodel.h"

SP_ELEMENT_FILE_FUZZER("keyvalues", true, FUZZ_SAME_BYTES)
