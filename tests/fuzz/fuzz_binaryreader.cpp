// Reads arbitrary bytes as a "binary" element file with a file loaded already: a failed read must
// leave everything as it was, and what a read gives writes back to the same bytes after a round trip.
#include "tests/fuzz/fuzzdatamodel.h"

SP_CHECKED_ELEMENT_FILE_FUZZER("binary", false, true)
