// The file system as a loadable module answering "KFileSystem018".
#include "foundation/interface.h"
#include "modules/vaultio/vaultio.h"

namespace
{
// One file system per process, freed when the module goes.
struct CFileSystemHolder
{
    CFileSystemHolder() : m_pFileSystem(CreateVaultFileSystem()) {}
    ~CFileSystemHolder() { delete m_pFileSystem; }
    IVaultFileSystem* m_pFileSystem;
};

void* CreateFileSystem()
{
    static CFileSystemHolder s_Holder;
    return s_Holder.m_pFileSystem;
}

InterfaceRegistration s_Registration(CreateFileSystem, FILESYSTEM_INTERFACE_VERSION);
}  // namespace
