// The file system with no files (fakes override the calls they need), and a factory offering it.
#pragma once
#include <cstring>

#include "foundation/nullfilesystem.h"

// A factory offering only a file system with no files: what the data model needs to connect where
// element files stay in memory (fuzz targets, benchmarks).
inline void* NullFileSystemFactory(const char* pName, int* pReturnCode)
{
    static CNullFileSystem s_FileSystem;
    const bool bFound = pName && !strcmp(pName, FILESYSTEM_INTERFACE_VERSION);
    if (pReturnCode)
        *pReturnCode = bFound ? IFACE_OK : IFACE_FAILED;
    return bFound ? static_cast<IVaultFileSystem*>(&s_FileSystem) : nullptr;
}
