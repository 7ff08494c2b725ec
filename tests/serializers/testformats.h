// Format and legacy updaters the tests register once: "model" at version 15 and "zef" at version 1,
// and a legacy updater for "keyvalues2_flat_v1". Each counts its calls.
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
