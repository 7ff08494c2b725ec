// A text dump of an element tree for comparing upgrade results: elements numbered in the order a
// walk over name-sorted attributes meets them, so shared elements and cycles show as references.
#pragma once
#include <string>

class CDmElement;

// One block per element: "#n <type> \"<name>\"", then one line per attribute, sorted by name, with
// its type and value; element values print as "#n" or "null".
std::string DumpTree(const CDmElement* pRoot);
