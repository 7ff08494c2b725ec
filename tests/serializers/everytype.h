// A tree that holds an attribute of every type, scalar and array, with a shared child, for the
// round-trip tests, the benchmark and the fuzz seeds.
#pragma once
#include "datamodel/dmelement.h"

CDmElement* BuildEveryTypeTree(DmFileId_t fileid);
