// Reads arbitrary bytes as a "keyvalues2" element file with a file loaded already: a failed read must
// leave everything as it was; what a read gives is written back and unloaded.
#include "tests/fuzz/fuzzdatamodel.h"

SP_CHECKED_ELEMENT_FILE_FUZZER("keyvalues2", true, false)
