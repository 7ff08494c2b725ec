/*
 * Computes 16-bit string hashes through a byte permutation and keeps a chained hash set of 32-bit
 * keys. The two parts share no state. The set needs a successful Init before it can hold anything:
 * until then Find and Insert return null. Insert looks the key up first, then takes a node from
 * block storage and links it at the head of its bucket. The bucket count stays fixed between Init
 * calls, so more keys mean longer chains.
 */
#include "foundation/utlhash.h"

#include <new>

#include "foundation/utllinkedlist.h"
#include "platform/corert/memalloc.h"

// Fixed permutation of 0..255. Name tables store hashes beside their strings and order by them,
// so this table must never change.
static const uint8_t s_HashPermutation[256] = {
    238, 164, 191, 168, 115, 16,  142, 11,  213, 214, 57,  151, 248, 252, 26,  198,
    13,  105, 102, 25,  43,  42,  227, 107, 210, 251, 86,  66,  83,  193, 126, 108,
    131, 3,   64,  186, 192, 81,  37,  158, 39,  244, 14,  254, 75,  30,  2,   88,
    172, 176, 255, 69,  0,   45,  116, 139, 23,  65,  183, 148, 33,  46,  203, 20,
    143, 205, 60,  197, 118, 9,   171, 51,  233, 135, 220, 49,  71,  184, 82,  109,
    36,  161, 169, 150, 63,  96,  173, 125, 113, 67,  224, 78,  232, 215, 35,  219,
    79,  181, 41,  229, 149, 153, 111, 217, 21,  72,  120, 163, 133, 40,  122, 140,
    208, 231, 211, 200, 160, 182, 104, 110, 178, 237, 15,  101, 27,  50,  24,  189,
    177, 130, 187, 92,  253, 136, 100, 212, 19,  174, 70,  22,  170, 206, 162, 74,
    247, 5,   47,  32,  179, 117, 132, 195, 124, 123, 245, 128, 236, 223, 12,  84,
    54,  218, 146, 228, 157, 94,  106, 31,  17,  29,  194, 34,  56,  134, 239, 246,
    241, 216, 127, 98,  7,   204, 154, 152, 209, 188, 48,  61,  87,  97,  225, 85,
    90,  167, 155, 112, 145, 114, 141, 93,  250, 4,   201, 156, 38,  89,  226, 196,
    1,   235, 44,  180, 159, 121, 119, 166, 190, 144, 10,  91,  76,  230, 221, 80,
    207, 55,  58,  53,  175, 8,   6,   52,  68,  242, 18,  222, 103, 249, 147, 129,
    138, 243, 28,  185, 62,  59,  240, 202, 234, 99,  77,  73,  199, 137, 95,  165,
};

static inline uint8_t FoldUpper(uint8_t c)
{
    // Plain ASCII ranges keep the result independent of locale; bytes of 128 and above pass
    // through unchanged.
    return (c >= 'a' && c <= 'z') ? uint8_t(c - 'a' + 'A') : c;
}

template <bool bNoCase>
static inline uint16_t HashString16Impl(const char* pText)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pText);
    // Each half is looked up from the other half and the next character, so the result depends on
    // character order. A one-character text ends before odd is written, leaving the low byte 0.
    uint8_t even = 0, odd = 0;
    for (;;)
    {
        // Either character of a pair may be the terminator; stopping only on the second would
        // read past the end of even-length texts.
        uint8_t c1 = *p++;
        if (c1 == 0)
            break;
        if (bNoCase)
            c1 = FoldUpper(c1);
        even = s_HashPermutation[odd ^ c1];

        uint8_t c2 = *p++;
        if (c2 == 0)
            break;
        if (bNoCase)
            c2 = FoldUpper(c2);
        odd = s_HashPermutation[even ^ c2];
    }
    return uint16_t((even << 8) | odd);
}

uint16_t HashString16(const char* pText)
{
    return HashString16Impl<false>(pText);
}

uint16_t HashString16NoCase(const char* pText)
{
    return HashString16Impl<true>(pText);
}

//-----------------------------------------------------------------------------

CUtlMaskedHash::CUtlMaskedHash() = default;

CUtlMaskedHash::~CUtlMaskedHash()
{
    FreeBlocks();
}

void CUtlMaskedHash::FreeBlocks()
{
    // Nodes are plain data, so their blocks are released without running destructors. The buckets
    // still point into the freed blocks afterwards, so Init must rebuild them before any lookup.
    for (int i = 0; i < m_Blocks.Count(); ++i)
        g_pMemAlloc->Free(m_Blocks[i]);
    m_Blocks.Purge();
    m_pFirstFree = nullptr;
    m_nUsedInLastBlock = 0;
}

bool CUtlMaskedHash::Init(unsigned nBucketCount)
{
    // Zero needs its own test because 0 & (0 - 1) is 0 and would pass as a power of two. Both
    // rejections come before anything is freed, so a refused count leaves the existing set intact.
    if (nBucketCount == 0 || (nBucketCount & (nBucketCount - 1)) != 0)
        return false;
    // Half the index range: the doubled block size below must still fit an int.
    if (nBucketCount > (1u << 29))
        return false;

    FreeBlocks();
    m_Buckets.RemoveAll();
    m_Buckets.EnsureCapacity(int(nBucketCount));
    for (unsigned i = 0; i < nBucketCount; ++i)
        m_Buckets.AddToTail(nullptr);
    // With 8 buckets the mask is 7 and a block holds 16 nodes; key 21 then falls in bucket 21 & 7
    // = 5.
    m_nMask = nBucketCount - 1;
    m_nNodesPerBlock = int(2 * nBucketCount);
    return true;
}

CUtlMaskedHash::Node_t* CUtlMaskedHash::AllocNode()
{
    if (m_pFirstFree)
    {
        Node_t* pNode = m_pFirstFree;
        m_pFirstFree = pNode->m_pNext;
        return pNode;
    }
    // The count test catches the first allocation, when the used counter is 0 and would look like
    // room in a block that doesn't exist.
    if (m_Blocks.Count() == 0 || m_nUsedInLastBlock >= m_nNodesPerBlock)
    {
        void* pBlock = g_pMemAlloc->Alloc(sizeof(Node_t) * size_t(m_nNodesPerBlock));
        if (!pBlock)
        {
            // Nothing has changed at this point, so a later Insert can try the allocation again.
            UtlLinkedListOverflowWarning(LINKEDLIST_OVERFLOW_ALLOCATOR);
            return nullptr;
        }
        m_Blocks.AddToTail(static_cast<Node_t*>(pBlock));
        m_nUsedInLastBlock = 0;
    }
    // The node is still raw memory here; Insert constructs it.
    return &m_Blocks[m_Blocks.Count() - 1][m_nUsedInLastBlock++];
}

CUtlMaskedHash::Node_t* CUtlMaskedHash::Find(uint32_t nKey) const
{
    if (m_Buckets.Count() == 0)
        return nullptr;
    for (Node_t* pNode = m_Buckets[int(nKey & m_nMask)]; pNode; pNode = pNode->m_pNext)
    {
        if (pNode->m_nKey == nKey)
            return pNode;
    }
    return nullptr;
}

CUtlMaskedHash::Node_t* CUtlMaskedHash::Insert(uint32_t nKey, uint32_t nData)
{
    if (m_Buckets.Count() == 0)
        return nullptr;
    // A duplicate key returns the stored node and ignores nData, so the caller can't tell from the
    // pointer alone whether a node was added.
    if (Node_t* pFound = Find(nKey))
        return pFound;

    Node_t* pNode = AllocNode();
    if (!pNode)
        return nullptr;
    // A reference to the bucket itself: the new node copies the old head as its next link before
    // the head is overwritten, which keeps the rest of the chain reachable.
    Node_t*& pHead = m_Buckets[int(nKey & m_nMask)];
    ::new (pNode) Node_t{nKey, nData, pHead};
    pHead = pNode;
    return pNode;
}
