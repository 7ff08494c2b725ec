// Doubly linked list whose nodes live in one growable block and link to each other by index.
#pragma once
#include <cstdint>
#include <limits>

#include "foundation/utlmemory.h"

enum LinkedListOverflow_t
{
    LINKEDLIST_OVERFLOW_ALLOCATOR = 0,
    LINKEDLIST_OVERFLOW_INDEX_RANGE = 1,
};

// Prints the overflow warning of the given kind, each kind at most 10 times per process.
void UtlLinkedListOverflowWarning(LinkedListOverflow_t kind);

template <class T, class I = unsigned short>
class CUtlLinkedList
{
public:
    typedef T ElemType_t;
    typedef I IndexType_t;

    // Allocated but unlinked: both links point at the node itself. Free: previous points at
    // itself, next continues the free chain.
    struct ListElem_t
    {
        T m_Element;
        I m_Previous;
        I m_Next;
    };

    explicit CUtlLinkedList(int nGrowSize = 0, int nInitSize = 0) : m_Memory(nGrowSize, nInitSize) {}
    ~CUtlLinkedList() { Purge(); }

    CUtlLinkedList(const CUtlLinkedList&) = delete;
    CUtlLinkedList& operator=(const CUtlLinkedList&) = delete;

    static constexpr I InvalidIndex() { return I(-1); }
    static constexpr int64_t MaxNodeCount() { return int64_t(std::numeric_limits<I>::max()); }

    T& Element(I i) { return m_Memory[i].m_Element; }
    const T& Element(I i) const { return m_Memory[i].m_Element; }
    T& operator[](I i) { return Element(i); }
    const T& operator[](I i) const { return Element(i); }

    I Head() const { return m_Head; }
    I Tail() const { return m_Tail; }
    I Next(I i) const { return m_Memory[i].m_Next; }
    I Previous(I i) const { return m_Memory[i].m_Previous; }
    int Count() const { return int(m_ElementCount); }

    bool IsValidIndex(I i) const
    {
        if (!IsAllocatedRange(i))
            return false;
        const ListElem_t& e = m_Memory[i];
        return !(e.m_Previous == i && e.m_Next != i);
    }

    bool IsInList(I i) const
    {
        if (!IsAllocatedRange(i))
            return false;
        const ListElem_t& e = m_Memory[i];
        if (e.m_Previous == i)
            return false;
        // Nodes of a list of lists start with no links at all: only the head has none before it.
        if (e.m_Previous == InvalidIndex())
            return m_Head == i;
        return true;
    }

    // A node outside the list, its element default-constructed; the invalid index (after a
    // warning) when no node can be had. Nodes of a list of lists start with invalid links.
    I Alloc(bool bMultilist = false)
    {
        I elem = m_FirstFree;
        if (elem != InvalidIndex())
        {
            m_FirstFree = m_Memory[elem].m_Next;
        }
        else
        {
            int64_t nNext = NextUnusedIndex();
            if (nNext >= MaxNodeCount())
            {
                UtlLinkedListOverflowWarning(LINKEDLIST_OVERFLOW_INDEX_RANGE);
                return InvalidIndex();
            }
            if (nNext >= m_Memory.NumAllocated())
            {
                m_Memory.Grow(1);
                if (nNext >= m_Memory.NumAllocated())
                {
                    UtlLinkedListOverflowWarning(LINKEDLIST_OVERFLOW_ALLOCATOR);
                    return InvalidIndex();
                }
            }
            elem = I(nNext);
            m_LastAlloc = elem;
        }
        ListElem_t& e = m_Memory[elem];
        e.m_Previous = e.m_Next = bMultilist ? InvalidIndex() : elem;
        Construct(&e.m_Element);
        return elem;
    }

    // Unlinks the node when linked, destroys its element and puts it on the free chain.
    void Free(I i)
    {
        Unlink(i);
        ListElem_t& e = m_Memory[i];
        Destruct(&e.m_Element);
        e.m_Previous = i;
        e.m_Next = m_FirstFree;
        m_FirstFree = i;
    }

    void Unlink(I i)
    {
        if (!IsInList(i))
            return;
        ListElem_t& e = m_Memory[i];
        if (e.m_Previous != InvalidIndex())
            m_Memory[e.m_Previous].m_Next = e.m_Next;
        else
            m_Head = e.m_Next;
        if (e.m_Next != InvalidIndex())
            m_Memory[e.m_Next].m_Previous = e.m_Previous;
        else
            m_Tail = e.m_Previous;
        e.m_Previous = e.m_Next = i;
        --m_ElementCount;
    }

    // An invalid 'before' appends at the tail.
    void LinkBefore(I before, I i)
    {
        Unlink(i);
        ListElem_t& e = m_Memory[i];
        e.m_Next = before;
        if (before == InvalidIndex())
        {
            e.m_Previous = m_Tail;
            m_Tail = i;
        }
        else
        {
            e.m_Previous = m_Memory[before].m_Previous;
            m_Memory[before].m_Previous = i;
        }
        if (e.m_Previous == InvalidIndex())
            m_Head = i;
        else
            m_Memory[e.m_Previous].m_Next = i;
        ++m_ElementCount;
    }

    // An invalid 'after' inserts at the head.
    void LinkAfter(I after, I i)
    {
        LinkBefore(after == InvalidIndex() ? m_Head : m_Memory[after].m_Next, i);
    }

    void LinkToHead(I i) { LinkBefore(m_Head, i); }
    void LinkToTail(I i) { LinkBefore(InvalidIndex(), i); }

    I InsertBefore(I before, const T& src) { return InsertAt(before, src); }
    I InsertAfter(I after, const T& src)
    {
        return InsertAt(after == InvalidIndex() ? m_Head : m_Memory[after].m_Next, src);
    }
    I AddToHead(const T& src) { return InsertAt(m_Head, src); }
    I AddToTail(const T& src) { return InsertAt(InvalidIndex(), src); }

    void Remove(I i) { Free(i); }

    // Destroys every element; all nodes go back to the free chain, lowest index first.
    void RemoveAll()
    {
        if (m_LastAlloc == InvalidIndex())
            return;
        int64_t nEnd = NextUnusedIndex();
        for (int64_t n = 0; n < nEnd; ++n)
        {
            I i = I(n);
            if (IsValidIndex(i))
                Destruct(&m_Memory[i].m_Element);
        }
        for (int64_t n = nEnd - 1; n >= 0; --n)
        {
            ListElem_t& e = m_Memory[I(n)];
            e.m_Previous = I(n);
            e.m_Next = (n + 1 < nEnd) ? I(n + 1) : InvalidIndex();
        }
        m_FirstFree = 0;
        m_Head = m_Tail = InvalidIndex();
        m_ElementCount = 0;
    }

    void Purge()
    {
        RemoveAll();
        m_Memory.Purge();
        m_FirstFree = InvalidIndex();
        m_LastAlloc = InvalidIndex();
    }

private:
    bool IsAllocatedRange(I i) const
    {
        return i != InvalidIndex() && int64_t(i) >= 0 && int64_t(i) < NextUnusedIndex() &&
               int64_t(i) < m_Memory.NumAllocated();
    }
    int64_t NextUnusedIndex() const { return m_LastAlloc == InvalidIndex() ? 0 : int64_t(m_LastAlloc) + 1; }

    I InsertAt(I before, const T& src)
    {
        // The node block may move under a source that lives inside this list.
        if (m_Memory.ContainsAddress(&src))
        {
            T copy(src);
            return InsertAt(before, copy);
        }
        I i = Alloc();
        if (i == InvalidIndex())
            return i;
        Element(i) = src;
        LinkBefore(before, i);
        return i;
    }

    CUtlMemory<ListElem_t, I> m_Memory;
    I m_Head = InvalidIndex();
    I m_Tail = InvalidIndex();
    I m_FirstFree = InvalidIndex();
    I m_ElementCount = 0;
    I m_LastAlloc = InvalidIndex();
};
