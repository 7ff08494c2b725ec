// Dynamic array over CUtlMemory. Elements must be trivially relocatable: the block is moved with
// realloc and elements are shifted with memmove.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "foundation/utlmemory.h"

template <class T>
class CUtlVector
{
public:
    using ElemType_t = T;

    CUtlVector() : CUtlVector(0, 0) {}
    explicit CUtlVector(int nGrowSize, int nInitSize = 0);
    // Over memory the caller owns; it is never grown or freed.
    CUtlVector(T* pMemory, int nAllocationCount, int nNumElements = 0);
    CUtlVector(const CUtlVector& other);
    ~CUtlVector();

    CUtlVector& operator=(const CUtlVector& other);

    T& operator[](int i) { return m_Memory[i]; }
    const T& operator[](int i) const { return m_Memory[i]; }
    T& Element(int i) { return m_Memory[i]; }
    const T& Element(int i) const { return m_Memory[i]; }
    T& Head() { return m_Memory[0]; }
    const T& Head() const { return m_Memory[0]; }
    T& Tail() { return m_Memory[m_Size - 1]; }
    const T& Tail() const { return m_Memory[m_Size - 1]; }
    T* Base() { return m_Memory.Base(); }
    const T* Base() const { return m_Memory.Base(); }
    T* begin() { return Base(); }
    T* end() { return Base() + m_Size; }
    const T* begin() const { return Base(); }
    const T* end() const { return Base() + m_Size; }

    int Count() const { return m_Size; }
    bool IsEmpty() const { return m_Size == 0; }
    int NumAllocated() const { return m_Memory.NumAllocated(); }
    bool IsValidIndex(int i) const { return i >= 0 && i < m_Size; }
    static int InvalidIndex() { return -1; }

    // False, with nothing changed, when the room cannot be had (the allocator refused, or the
    // memory is external): readers check it before they fill.
    bool EnsureCapacity(int num);

    int AddToHead() { return InsertBefore(0); }
    int AddToHead(const T& src) { return InsertBefore(0, src); }
    int AddToTail() { return InsertBefore(m_Size); }
    int AddToTail(const T& src) { return InsertBefore(m_Size, src); }
    int AddMultipleToTail(int num, const T* pToCopy = nullptr) { return InsertMultipleBefore(m_Size, num, pToCopy); }
    int InsertBefore(int elem);
    // src may be an element of this vector.
    int InsertBefore(int elem, const T& src);
    // pToCopy may point into this vector.
    int InsertMultipleBefore(int elem, int num, const T* pToCopy = nullptr);

    void SetCount(int count);
    // The count becomes count (room for exactly count when there is less); new slots hold whatever
    // the memory held, for arrays filled right after (trivially copyable types only). False, with
    // nothing changed, when the room cannot be had.
    bool SetCountUninitialized(int count);
    void CopyArray(const T* pArray, int size);
    void Swap(CUtlVector& other);

    int Find(const T& src) const;
    bool HasElement(const T& src) const { return Find(src) >= 0; }
    bool FindAndRemove(const T& src);

    void Remove(int elem);
    void FastRemove(int elem);
    void RemoveMultiple(int elem, int num);
    void RemoveAll();
    void Purge();

private:
    // Makes room for num more elements and raises the count.
    void GrowVector(int num);
    void ShiftElementsRight(int elem, int num);
    void ShiftElementsLeft(int elem, int num);
    // Index of p when it points at a live element of this vector, else -1.
    int IndexOfElement(const T* p) const;
    void ResetDbgInfo() { m_pElements = m_Memory.Base(); }

    CUtlMemory<T> m_Memory;
    int m_Size;
    // Mirror of the memory pointer; part of the layout that array attributes share.
    T* m_pElements;
};

template <class T>
CUtlVector<T>::CUtlVector(int nGrowSize, int nInitSize) : m_Memory(nGrowSize, nInitSize), m_Size(0)
{
    ResetDbgInfo();
}

template <class T>
CUtlVector<T>::CUtlVector(T* pMemory, int nAllocationCount, int nNumElements)
    : m_Memory(pMemory, nAllocationCount), m_Size(nNumElements)
{
    ResetDbgInfo();
}

template <class T>
CUtlVector<T>::CUtlVector(const CUtlVector& other) : m_Memory(0, 0), m_Size(0)
{
    ResetDbgInfo();
    *this = other;
}

template <class T>
CUtlVector<T>::~CUtlVector()
{
    Purge();
}

template <class T>
CUtlVector<T>& CUtlVector<T>::operator=(const CUtlVector& other)
{
    if (this == &other)
        return *this;
    const int nCount = other.Count();
    RemoveAll();
    EnsureCapacity(nCount);
    InsertMultipleBefore(0, nCount, other.Base());
    return *this;
}

template <class T>
int CUtlVector<T>::IndexOfElement(const T* p) const
{
    const uintptr_t addr = reinterpret_cast<uintptr_t>(p);
    const uintptr_t base = reinterpret_cast<uintptr_t>(Base());
    if (!Base() || addr < base || addr >= base + static_cast<uintptr_t>(m_Size) * sizeof(T))
        return -1;
    return static_cast<int>((addr - base) / sizeof(T));
}

template <class T>
void CUtlVector<T>::GrowVector(int num)
{
    if (num < 0 || static_cast<long long>(m_Size) + num > INT_MAX)
        Error("CUtlVector overflow!\n");
    if (m_Size + num > m_Memory.NumAllocated())
    {
        m_Memory.Grow(m_Size + num - m_Memory.NumAllocated());
        // Writing past the room would corrupt memory: an insertion has no way to report, so it ends
        // here. Callers that can fail size first with EnsureCapacity or SetCountUninitialized.
        if (m_Size + num > m_Memory.NumAllocated())
        {
            if (m_Memory.IsExternallyAllocated())
                Error("CUtlVector: no room for %d more elements in external memory\n", num);
            Error("CUtlVector: out of memory for %d more elements\n", num);
        }
    }
    m_Size += num;
    ResetDbgInfo();
}

template <class T>
void CUtlVector<T>::ShiftElementsRight(int elem, int num)
{
    const int numToMove = m_Size - elem - num;
    if (numToMove > 0 && num > 0)
        std::memmove(static_cast<void*>(&Element(elem + num)), static_cast<const void*>(&Element(elem)),
                     numToMove * sizeof(T));
}

template <class T>
void CUtlVector<T>::ShiftElementsLeft(int elem, int num)
{
    const int numToMove = m_Size - elem - num;
    if (numToMove > 0 && num > 0)
        std::memmove(static_cast<void*>(&Element(elem)), static_cast<const void*>(&Element(elem + num)),
                     numToMove * sizeof(T));
}

template <class T>
bool CUtlVector<T>::EnsureCapacity(int num)
{
    const bool bRoom = m_Memory.EnsureCapacity(num);
    ResetDbgInfo();
    return bRoom;
}

template <class T>
int CUtlVector<T>::InsertBefore(int elem)
{
    GrowVector(1);
    ShiftElementsRight(elem, 1);
    Construct(&Element(elem));
    return elem;
}

template <class T>
int CUtlVector<T>::InsertBefore(int elem, const T& src)
{
    // Growing and shifting move our own elements: find src again afterwards by its index.
    const int srcIndex = IndexOfElement(&src);
    GrowVector(1);
    ShiftElementsRight(elem, 1);
    const T* pSrc = &src;
    if (srcIndex >= 0)
        pSrc = &Element(srcIndex < elem ? srcIndex : srcIndex + 1);
    CopyConstruct(&Element(elem), *pSrc);
    return elem;
}

template <class T>
int CUtlVector<T>::InsertMultipleBefore(int elem, int num, const T* pToCopy)
{
    if (num == 0)
        return elem;
    const int srcIndex = pToCopy ? IndexOfElement(pToCopy) : -1;
    GrowVector(num);
    ShiftElementsRight(elem, num);
    // Plain values that are copied in are not constructed first: that would write every new slot twice.
    constexpr bool bPlain = std::is_trivially_copyable_v<T>;
    if (!bPlain || !pToCopy)
    {
        for (int i = 0; i < num; ++i)
            Construct(&Element(elem + i));
    }
    if (pToCopy)
    {
        if constexpr (bPlain)
        {
            if (srcIndex < 0)
            {
                std::memcpy(static_cast<void*>(&Element(elem)), static_cast<const void*>(pToCopy), num * sizeof(T));
                return elem;
            }
        }
        for (int i = 0; i < num; ++i)
        {
            if (srcIndex >= 0)
            {
                const int s = srcIndex + i;
                Element(elem + i) = Element(s < elem ? s : s + num);
            }
            else
            {
                Element(elem + i) = pToCopy[i];
            }
        }
    }
    return elem;
}

template <class T>
void CUtlVector<T>::SetCount(int count)
{
    if (count < 0)
        Error("CUtlVector overflow!\n");
    if (count < m_Size)
        RemoveMultiple(count, m_Size - count);
    else if (count > m_Size)
        InsertMultipleBefore(m_Size, count - m_Size);
}

template <class T>
bool CUtlVector<T>::SetCountUninitialized(int count)
{
    static_assert(std::is_trivially_copyable_v<T>, "raw slots only for trivially copyable types");
    // Exactly the room asked for: the caller knows the final count.
    if (count < 0 || !m_Memory.EnsureCapacity(count))
        return false;
    m_Size = count;
    ResetDbgInfo();
    return true;
}

template <class T>
void CUtlVector<T>::CopyArray(const T* pArray, int size)
{
    if (pArray && IndexOfElement(pArray) >= 0)
    {
        // Emptying this vector first would destroy the source.
        CUtlVector<T> temp;
        temp.CopyArray(pArray, size);
        CopyArray(temp.Base(), size);
        return;
    }
    RemoveAll();
    InsertMultipleBefore(0, size, pArray);
}

template <class T>
void CUtlVector<T>::Swap(CUtlVector& other)
{
    m_Memory.Swap(other.m_Memory);
    const int nSize = m_Size;
    m_Size = other.m_Size;
    other.m_Size = nSize;
    ResetDbgInfo();
    other.ResetDbgInfo();
}

template <class T>
int CUtlVector<T>::Find(const T& src) const
{
    for (int i = 0; i < m_Size; ++i)
    {
        if (Element(i) == src)
            return i;
    }
    return -1;
}

template <class T>
bool CUtlVector<T>::FindAndRemove(const T& src)
{
    const int elem = Find(src);
    if (elem < 0)
        return false;
    Remove(elem);
    return true;
}

template <class T>
void CUtlVector<T>::Remove(int elem)
{
    Destruct(&Element(elem));
    ShiftElementsLeft(elem, 1);
    --m_Size;
}

template <class T>
void CUtlVector<T>::FastRemove(int elem)
{
    Destruct(&Element(elem));
    if (elem != m_Size - 1)
        std::memcpy(static_cast<void*>(&Element(elem)), static_cast<const void*>(&Element(m_Size - 1)), sizeof(T));
    --m_Size;
}

template <class T>
void CUtlVector<T>::RemoveMultiple(int elem, int num)
{
    for (int i = elem + num; --i >= elem;)
        Destruct(&Element(i));
    ShiftElementsLeft(elem, num);
    m_Size -= num;
}

template <class T>
void CUtlVector<T>::RemoveAll()
{
    for (int i = m_Size; --i >= 0;)
        Destruct(&Element(i));
    m_Size = 0;
}

template <class T>
void CUtlVector<T>::Purge()
{
    RemoveAll();
    m_Memory.Purge();
    ResetDbgInfo();
}

// Same count and every pair equal by the element type's ==.
template <class T>
bool operator==(const CUtlVector<T>& a, const CUtlVector<T>& b)
{
    if (a.Count() != b.Count())
        return false;
    for (int i = 0; i < a.Count(); ++i)
    {
        if (!(a[i] == b[i]))
            return false;
    }
    return true;
}

template <class T>
bool operator!=(const CUtlVector<T>& a, const CUtlVector<T>& b)
{
    return !(a == b);
}
