// Format and legacy updaters the tests register once beside the real formats: "testmodel" at version
// 15 and "testzef" at version 1, and a legacy updater for "keyvalues2_flat_v1". Each counts its calls.
#pragma once
#include <string>
#include <vector>

#include "datamodel/idmserializers.h"

struct UpdaterCalls
{
    std::vector<std::string> calls;  // "<name>:<version>" in call order
};

UpdaterCalls& TestUpdaterCalls();
void RegisterTestFormats();
