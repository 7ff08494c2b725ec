// Deep comparison of element trees, for tests that save, reload or copy them.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "datamodel/dmattribute.h"
#include "datamodel/dmelement.h"

// Text form of an attribute's value (element references excepted), for comparisons.
std::string ValueText(const CDmAttribute* pAttribute);

// Two trees match when their elements match in type, name and attributes (names, types and values),
// with element references matched pairwise. Ids are compared when bCompareIds.
::testing::AssertionResult TreesMatch(const CDmElement* a, const CDmElement* b, bool bCompareIds);
