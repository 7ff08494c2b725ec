// Growable, index-addressed element storage under every container.
#pragma once
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <type_traits>

#include "platform/corert/dbg.h"
#include "platform/corert/memalloc.h"

// How containers make, copy and end elements in raw slots. Elements are moved bitwise, never
// through these. Default construction is the type's own: nothing is written for trivial types,
// the default constructor runs for the rest (so the math value types' new slots read 0, never old
// memory: see mathlib/vector.h). Specialise for a type whose new slots need a value its constructor
// does not give.
template <class T>
struct CUtlElementTraits
{
    static void Construct(T* p) { ::new (static_cast<void*>(p)) T; }
    static void CopyConstruct(T* p, const T& src) { ::new (static_cast<void*>(p)) T(src); }
    static void Destruct(T* p) { p->~T(); }
};

template <class T>
inline void Construct(T* p)
{
    CUtlElementTraits<T>::Construct(p);
}

template <class T>
inline void CopyConstruct(T* p, const T& src)
{
    CUtlElementTraits<T>::CopyConstruct(p, src);
}

template <class T>
inline void Destruct(T* p)
{
    CUtlElementTraits<T>::Destruct(p);
}

// I is the index type of the containers built on it; a 16-bit index caps the room at its range.
template <class T, class I = int>
class CUtlMemory
{
public:
    // Negative grow sizes mark memory the owner supplied; it is never grown, reallocated or freed.
    enum
    {
        EXTERNAL_BUFFER_MARKER = -1,
        EXTERNAL_CONST_BUFFER_MARKER = -2,
    };

    CUtlMemory() : CUtlMemory(0, 0) {}
    explicit CUtlMemory(int nGrowSize, int nInitAllocationCount = 0);
    CUtlMemory(T* pMemory, int numElements);
    CUtlMemory(const T* pMemory, int numElements);
    ~CUtlMemory() { Purge(); }

    CUtlMemory(const CUtlMemory&) = delete;
    CUtlMemory& operator=(const CUtlMemory&) = delete;

    T& operator[](I i) { return m_pMemory[i]; }
    const T& operator[](I i) const { return m_pMemory[i]; }
    T& Element(I i) { return m_pMemory[i]; }
    const T& Element(I i) const { return m_pMemory[i]; }
    T* Base() { return m_pMemory; }
    const T* Base() const { return m_pMemory; }

    bool IsIdxValid(I i) const
    {
        return static_cast<long long>(i) >= 0 && static_cast<long long>(i) < m_nAllocationCount;
    }
    // True when p lies inside the allocated block, which growing may move.
    bool ContainsAddress(const void* p) const
    {
        if (!m_pMemory)
            return false;
        std::less<const void*> less;
        return !less(p, static_cast<const void*>(m_pMemory)) &&
               less(p, static_cast<const void*>(m_pMemory + m_nAllocationCount));
    }
    static I InvalidIndex() { return static_cast<I>(-1); }

    int NumAllocated() const { return m_nAllocationCount; }
    int Count() const { return m_nAllocationCount; }
    int GetGrowSize() const { return m_nGrowSize; }
    bool IsExternallyAllocated() const { return m_nGrowSize < 0; }
    bool IsReadOnly() const { return m_nGrowSize == EXTERNAL_CONST_BUFFER_MARKER; }

    // Room for at least NumAllocated() + num elements; the only place where room is rounded. False,
    // with the memory as it was, when no room was added: external memory, a narrow index's range,
    // or an allocator that refused.
    bool Grow(int num = 1);
    // Room for exactly num elements when there is less; owned memory only. False, with the memory
    // as it was, when the room is not there afterwards.
    bool EnsureCapacity(int num);
    // Frees owned memory; external memory stays as it is.
    void Purge();

    void SetExternalBuffer(T* pMemory, int numElements);
    void SetExternalBuffer(const T* pMemory, int numElements);
    // Owned memory only: frees the block and takes pMemory, which must come from g_pMemAlloc, as
    // the owned block (the grow size stays).
    void AssumeMemory(T* pMemory, int numElements);
    // Copies external contents into owned memory so they can be written and grown. False, with the
    // memory still the external block, when the allocator refuses the copy.
    bool ConvertToGrowableMemory(int nGrowSize);

    void Swap(CUtlMemory& other);

    // Largest room the index type can address.
    static constexpr long long MaxRoom()
    {
        if constexpr (sizeof(I) < sizeof(int))
            return static_cast<long long>(std::numeric_limits<I>::max());
        else
            return INT_MAX;
    }

private:
    // False when the allocator refused; the old block is then kept.
    bool Reallocate(int nNewCount);

    T* m_pMemory;
    int m_nAllocationCount;
    int m_nGrowSize;
};

template <class T, class I>
CUtlMemory<T, I>::CUtlMemory(int nGrowSize, int nInitAllocationCount)
    : m_pMemory(nullptr), m_nAllocationCount(0), m_nGrowSize(nGrowSize)
{
    if (nInitAllocationCount > 0)
        Reallocate(nInitAllocationCount);
}

template <class T, class I>
CUtlMemory<T, I>::CUtlMemory(T* pMemory, int numElements)
    : m_pMemory(pMemory), m_nAllocationCount(numElements), m_nGrowSize(EXTERNAL_BUFFER_MARKER)
{
}

template <class T, class I>
CUtlMemory<T, I>::CUtlMemory(const T* pMemory, int numElements)
    : m_pMemory(const_cast<T*>(pMemory)), m_nAllocationCount(numElements),
      m_nGrowSize(EXTERNAL_CONST_BUFFER_MARKER)
{
}

template <class T, class I>
bool CUtlMemory<T, I>::Reallocate(int nNewCount)
{
    if (nNewCount < 0 || nNewCount > MaxRoom())
        Error("CUtlMemory overflow!\n");
    const size_t nBytes = static_cast<size_t>(nNewCount) * sizeof(T);
    void* pNew = m_pMemory ? g_pMemAlloc->Realloc(static_cast<void*>(m_pMemory), nBytes)
                           : g_pMemAlloc->Alloc(nBytes);
    if (!pNew && nBytes > 0)
        return false;
    m_pMemory = static_cast<T*>(pNew);
    m_nAllocationCount = nNewCount;
    return true;
}

template <class T, class I>
bool CUtlMemory<T, I>::Grow(int num)
{
    if (IsExternallyAllocated())
        return false;

    const long long nWanted = static_cast<long long>(m_nAllocationCount) + num;
    if (nWanted > MaxRoom())
    {
        // A narrow index simply runs out of room; the caller reports that. An int-indexed
        // container asking for more than an int can count is a bug.
        if constexpr (sizeof(I) < sizeof(int))
            return false;
        else
            Error("CUtlMemory overflow!\n");
    }

    long long nNewCount;
    if (m_nGrowSize > 0)
    {
        nNewCount = ((nWanted - 1) / m_nGrowSize + 1) * m_nGrowSize;
    }
    else
    {
        nNewCount = m_nAllocationCount;
        if (nNewCount == 0)
            nNewCount = (31 + static_cast<long long>(sizeof(T))) / static_cast<long long>(sizeof(T));
        while (nNewCount < nWanted)
            nNewCount *= 2;
    }

    // Rounding may overshoot what the index can address: come back towards the request.
    if (nNewCount > MaxRoom())
    {
        if (nNewCount == MaxRoom() + 1)
            nNewCount = MaxRoom();
        while (nNewCount > MaxRoom())
            nNewCount = (nNewCount + nWanted) / 2;
    }

    return Reallocate(static_cast<int>(nNewCount));
}

template <class T, class I>
bool CUtlMemory<T, I>::EnsureCapacity(int num)
{
    if (m_nAllocationCount >= num)
        return true;
    return !IsExternallyAllocated() && Reallocate(num);
}

template <class T, class I>
void CUtlMemory<T, I>::Purge()
{
    if (IsExternallyAllocated())
        return;
    if (m_pMemory)
    {
        g_pMemAlloc->Free(static_cast<void*>(m_pMemory));
        m_pMemory = nullptr;
    }
    m_nAllocationCount = 0;
}

template <class T, class I>
void CUtlMemory<T, I>::SetExternalBuffer(T* pMemory, int numElements)
{
    Purge();
    m_pMemory = pMemory;
    m_nAllocationCount = numElements;
    m_nGrowSize = EXTERNAL_BUFFER_MARKER;
}

template <class T, class I>
void CUtlMemory<T, I>::SetExternalBuffer(const T* pMemory, int numElements)
{
    Purge();
    m_pMemory = const_cast<T*>(pMemory);
    m_nAllocationCount = numElements;
    m_nGrowSize = EXTERNAL_CONST_BUFFER_MARKER;
}

template <class T, class I>
void CUtlMemory<T, I>::AssumeMemory(T* pMemory, int numElements)
{
    Purge();
    m_pMemory = pMemory;
    m_nAllocationCount = numElements;
}

template <class T, class I>
bool CUtlMemory<T, I>::ConvertToGrowableMemory(int nGrowSize)
{
    if (!IsExternallyAllocated())
        return true;
    T* pOld = m_pMemory;
    const int nCount = m_nAllocationCount;
    const int nOldGrowSize = m_nGrowSize;
    m_pMemory = nullptr;
    m_nAllocationCount = 0;
    m_nGrowSize = nGrowSize < 0 ? 0 : nGrowSize;
    if (nCount > 0)
    {
        if (!Reallocate(nCount))
        {
            m_pMemory = pOld;
            m_nAllocationCount = nCount;
            m_nGrowSize = nOldGrowSize;
            return false;
        }
        std::memcpy(static_cast<void*>(m_pMemory), static_cast<const void*>(pOld), nCount * sizeof(T));
    }
    return true;
}

template <class T, class I>
void CUtlMemory<T, I>::Swap(CUtlMemory& other)
{
    T* pMemory = m_pMemory;
    m_pMemory = other.m_pMemory;
    other.m_pMemory = pMemory;
    int n = m_nAllocationCount;
    m_nAllocationCount = other.m_nAllocationCount;
    other.m_nAllocationCount = n;
    n = m_nGrowSize;
    m_nGrowSize = other.m_nGrowSize;
    other.m_nGrowSize = n;
}
