// 16-bit string hashes of the name tables, and a hash set of 32-bit keys.
#pragma once
#include <cstdint>

#include "foundation/utlvector.h"

// Pairwise permutation hash; the empty string hashes to 0.
uint16_t HashString16(const char* pText);
// The same over the text with ASCII letters folded to upper case.
uint16_t HashString16NoCase(const char* pText);

// Hash set of 32-bit keys with a power-of-two bucket count. Nodes live in blocks that never move,
// so a node pointer stays valid until Init or destruction.
class CUtlMaskedHash
{
public:
    struct Node_t
    {
        uint32_t m_nKey;
        uint32_t m_nData;
        Node_t* m_pNext; // bucket chain, or free chain
    };

    CUtlMaskedHash();
    ~CUtlMaskedHash();
    CUtlMaskedHash(const CUtlMaskedHash&) = delete;
    CUtlMaskedHash& operator=(const CUtlMaskedHash&) = delete;

    // False unless the count is a power of two; otherwise empties the set and frees its nodes.
    bool Init(unsigned nBucketCount);
    Node_t* Find(uint32_t nKey) const;
    // The existing node (data untouched) when the key is present; null when no node can be had.
    Node_t* Insert(uint32_t nKey, uint32_t nData);

    unsigned BucketMask() const { return m_nMask; }

private:
    Node_t* AllocNode();
    void FreeBlocks();

    unsigned m_nMask = 0;
    CUtlVector<Node_t*> m_Buckets;
    CUtlVector<Node_t*> m_Blocks;
    Node_t* m_pFirstFree = nullptr;
    int m_nUsedInLastBlock = 0;
    int m_nNodesPerBlock = 0;
};
