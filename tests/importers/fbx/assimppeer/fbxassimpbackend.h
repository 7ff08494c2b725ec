// The FBX layer over Assimp (ReadFile with no post-processing) plus the record scan: the peer the
// tests and benchmarks compare the layer's own back end with. Never linked into the program.
#pragma once
#include "importers/fbx/layer/fbximporter.h"

IFbxBackEnd* FbxLayer_GetAssimpBackEnd();
