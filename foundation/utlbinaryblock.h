// Growable block of bytes with a used length.
#pragma once
#include "foundation/utlmemory.h"

class CUtlBinaryBlock
{
public:
    CUtlBinaryBlock() : CUtlBinaryBlock(0, 0) {}
    explicit CUtlBinaryBlock(int nGrowSize, int nInitSize = 0);
    // Wraps constant bytes the caller owns: never grown or freed, and copied out before any write.
    CUtlBinaryBlock(const void* pMemory, int nLength);
    CUtlBinaryBlock(const CUtlBinaryBlock& src);
    ~CUtlBinaryBlock() { m_Memory.Purge(); }

    CUtlBinaryBlock& operator=(const CUtlBinaryBlock& src);

    // pValue may point into this block.
    void Set(const void* pValue, int nLength);
    // New bytes are not initialised. Returns the allocation in bytes. Room the allocator refuses
    // ends the process, as a vector's insertion does: callers that can fail reserve it first.
    int SetLength(int nLength);
    // Room for nLength bytes, made as SetLength makes it, so that SetLength up to it cannot fail.
    // False, with the block as it was, when the allocator refuses.
    bool EnsureCapacity(int nLength)
    {
        MakeWritable();
        return nLength <= m_Memory.NumAllocated() || m_Memory.Grow(nLength - m_Memory.NumAllocated());
    }
    int Length() const { return m_nActualLength; }
    int NumAllocated() const { return m_Memory.NumAllocated(); }
    bool IsReadOnly() const { return m_Memory.IsReadOnly(); }

    // Writable access to wrapped constant bytes works on a copy.
    void* Get()
    {
        MakeWritable();
        return m_Memory.Base();
    }
    const void* Get() const { return m_Memory.Base(); }
    unsigned char& operator[](int i)
    {
        MakeWritable();
        return m_Memory[i];
    }
    const unsigned char& operator[](int i) const { return m_Memory[i]; }

    // Frees owned memory; the length becomes 0.
    void Purge();

    bool operator==(const CUtlBinaryBlock& src) const;
    bool operator!=(const CUtlBinaryBlock& src) const { return !(*this == src); }

private:
    // Gives a block over constant memory a writable copy of its own.
    void MakeWritable()
    {
        if (m_Memory.IsReadOnly())
            CopyConstMemory();
    }
    // Out of line: the copy is rare, and every writer inlines the test above. No memory for the copy
    // ends the process, as a refused growth does.
    void CopyConstMemory();

    CUtlMemory<unsigned char> m_Memory;
    int m_nActualLength;
};
