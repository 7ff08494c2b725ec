// Deep comparison of element trees, for tests that save, reload or copy them.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamodel/dmattribute.h"
#include "datamodel/dmelement.h"

// Text form of an attribute's value (element references excepted), for comparisons.
std::string ValueText(const CDmAttribute* pAttribute);

// Two trees match when their elements match in type, name and attributes (names, types and values),
// with element references matched pairwise. Ids are compared when bCompareIds.
::testing::AssertionResult TreesMatch(const CDmElement* a, const CDmElement* b, bool bCompareIds);

// Float components of the values of the tree under pRoot that are no finite numbers.
size_t NonFiniteFloats(const CDmElement* pRoot);
// Words of a text that name no number ("nan", "-nan", "inf", "infinity" in any case), cut at
// white space and quotes.
std::vector<std::string> NonNumberWords(const std::string& text);
