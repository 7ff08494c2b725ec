// A read-only view of a whole file, mapped: FBX arrays are decoded straight from it.
#pragma once
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

class CFbxMappedFile
{
public:
    CFbxMappedFile() = default;
    CFbxMappedFile(const CFbxMappedFile&) = delete;
    CFbxMappedFile& operator=(const CFbxMappedFile&) = delete;
    ~CFbxMappedFile()
    {
        if (m_pData && m_nSize)
            munmap(const_cast<uint8_t*>(m_pData), m_nSize);
    }
    // False when the file cannot be opened or is not a regular file; an empty file maps to nothing.
    bool Open(const char* pPath)
    {
        const int fd = open(pPath, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat st;
        bool bOk = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (bOk && st.st_size > 0)
        {
            void* p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            bOk = p != MAP_FAILED;
            if (bOk)
            {
                m_pData = static_cast<const uint8_t*>(p);
                m_nSize = size_t(st.st_size);
            }
        }
        close(fd);
        return bOk;
    }
    const uint8_t* Data() const { return m_pData; }
    size_t Size() const { return m_nSize; }

private:
    const uint8_t* m_pData = nullptr;
    size_t m_nSize = 0;
};
