// The layer's own back end: the scene read from the file's records (binary and ASCII 7.x), object
// graph, properties with their templates, meshes with every layer element, deformers, materials and
// animation curves, evaluated exactly by the scene.
#pragma once
#include <cstddef>
#include <cstdint>

#include "importers/fbx/layer/fbximporter.h"

IFbxBackEnd* FbxLayer_GetRecordBackEnd();

// What a file's first bytes say: version and whether it is FBX at all.
void FbxPeekFile(const uint8_t* pData, size_t size, FbxFileInfo& info);
// Checks the version of an opened file; false with the error id and text when it is not read.
bool FbxCheckVersion(const FbxFileInfo& info, FbxImportStatus& status);
// Fills an empty scene from a whole file in memory; false with an error id and text when the file
// is refused. The bytes must outlive the call only.
bool FbxImportFromMemory(const uint8_t* pData, size_t size, FbxFileInfo& info, FbxScene& scene, FbxImportStatus& status,
                         const FbxImportOptions& options = FbxImportOptions());
