#include "foundation/utlbinaryblock.h"

#include <cstdint>
#include <cstring>

CUtlBinaryBlock::CUtlBinaryBlock(int nGrowSize, int nInitSize) : m_Memory(nGrowSize, nInitSize), m_nActualLength(0)
{
}

CUtlBinaryBlock::CUtlBinaryBlock(const void* pMemory, int nLength)
    : m_Memory(static_cast<const unsigned char*>(pMemory), pMemory && nLength > 0 ? nLength : 0),
      m_nActualLength(m_Memory.NumAllocated())
{
}

CUtlBinaryBlock::CUtlBinaryBlock(const CUtlBinaryBlock& src) : m_Memory(0, 0), m_nActualLength(0)
{
    Set(src.Get(), src.Length());
}

CUtlBinaryBlock& CUtlBinaryBlock::operator=(const CUtlBinaryBlock& src)
{
    if (this != &src)
        Set(src.Get(), src.Length());
    return *this;
}

namespace
{
[[noreturn]] void OutOfMemory(int nLength)
{
    Error("CUtlBinaryBlock: out of memory for %d bytes\n", nLength);
}
}  // namespace

__attribute__((noinline)) void CUtlBinaryBlock::CopyConstMemory()
{
    if (!m_Memory.ConvertToGrowableMemory(0))
        OutOfMemory(m_Memory.NumAllocated());
}

int CUtlBinaryBlock::SetLength(int nLength)
{
    if (nLength < 0)
        nLength = 0;
    // A growth that fails is the allocator's refusal; the old length kept would have the caller write
    // the new one past the block.
    if (!EnsureCapacity(nLength))
        OutOfMemory(nLength);
    m_nActualLength = nLength;
    return m_Memory.NumAllocated();
}

void CUtlBinaryBlock::Set(const void* pValue, int nLength)
{
    if (!pValue || nLength < 0)
        nLength = 0;
    MakeWritable();

    // The source may lie in our own block, which growing can move: keep its offset.
    const unsigned char* pSrc = static_cast<const unsigned char*>(pValue);
    const uintptr_t addr = reinterpret_cast<uintptr_t>(pSrc);
    const uintptr_t base = reinterpret_cast<uintptr_t>(m_Memory.Base());
    const bool bInside = m_Memory.Base() && addr >= base && addr < base + m_Memory.NumAllocated();
    const size_t nOffset = bInside ? addr - base : 0;

    SetLength(nLength);
    if (m_nActualLength == 0)
        return;
    if (bInside)
    {
        // Only bytes that lie in the block can be read from it.
        const size_t nRoom = m_Memory.NumAllocated() - nOffset;
        const size_t nCopy = static_cast<size_t>(m_nActualLength) < nRoom ? m_nActualLength : nRoom;
        std::memmove(m_Memory.Base(), m_Memory.Base() + nOffset, nCopy);
    }
    else
        std::memcpy(m_Memory.Base(), pSrc, m_nActualLength);
}

void CUtlBinaryBlock::Purge()
{
    MakeWritable();
    m_Memory.Purge();
    m_nActualLength = 0;
}

bool CUtlBinaryBlock::operator==(const CUtlBinaryBlock& src) const
{
    if (m_nActualLength != src.m_nActualLength)
        return false;
    return m_nActualLength == 0 || std::memcmp(m_Memory.Base(), src.m_Memory.Base(), m_nActualLength) == 0;
}
