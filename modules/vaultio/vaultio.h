// The POSIX file system behind "KFileSystem018".
#pragma once
#include "platform/public/ifilesystem.h"

// A new, empty file system (no search paths); the caller deletes it.
IVaultFileSystem* CreateVaultFileSystem();
