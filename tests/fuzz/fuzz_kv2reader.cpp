// Reads arbitrary bytes as a "keyvalues2" element file, writes back what was read, checks that the
// text written reads back to the same values, and unloads it.
#include "tests/fuzz/fuzzdatamodel.h"

SP_ELEMENT_FILE_FUZZER("keyvalues2", true, FUZZ_SAME_TREE)
