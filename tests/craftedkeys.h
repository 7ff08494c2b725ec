// Keys a hostile file would pick against unkeyed hashes: object ids and names that such hashes send
// to one bucket. Tests and benchmarks feed them to the tables that take keys from files.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/uniqueid.h"

// The i-th of ids that share their first four bytes and whose multiply-xorshift hash of the four
// little-endian words is 0: the last word is solved for it.
inline DmUniqueId_t CraftedObjectId(uint32_t i)
{
    auto inverse = [](uint32_t c) {
        uint32_t x = c;
        for (int n = 0; n < 5; ++n)
            x *= 2 - c * x;
        return x;
    };
    const uint32_t w0 = 0x77777777u, w1 = i, w2 = 0x2b2b2b2bu;
    uint32_t h = w0 * 0x9e3779b1u;
    h = (h ^ (h >> 15)) + w1 * 0x85ebca77u;
    h = (h ^ (h >> 13)) + w2 * 0xc2b2ae3du;
    const uint32_t w3 = (0u - (h ^ (h >> 16))) * inverse(0x27d4eb2fu);
    const uint32_t words[4] = {w0, w1, w2, w3};
    DmUniqueId_t id;
    std::memcpy(id.m_Value, words, sizeof(id.m_Value));
    return id;
}

inline uint32_t Fnv1a32Step(uint32_t h, const char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        h = (h ^ static_cast<unsigned char>(p[i])) * 16777619u;
    return h;
}

// nCount distinct names of letters and digits, each the prefix and then a chain of 4-letter blocks,
// that all share one 32-bit FNV-1a hash: at each link two blocks lead from the same state to the same
// state, so every choice of one block per link gives that hash.
inline std::vector<std::string> CraftedFnvNames(int nCount, const std::string& prefix)
{
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    int nLinks = 0;
    while ((int64_t(1) << nLinks) < nCount)
        ++nLinks;
    std::vector<std::string> pairs[2];
    uint32_t nState = Fnv1a32Step(2166136261u, prefix.data(), prefix.size());
    for (int link = 0; link < nLinks; ++link)
    {
        std::unordered_map<uint32_t, std::string> seen;
        for (uint32_t k = 0;; ++k)
        {
            char block[4];
            uint32_t n = k * 2654435761u + uint32_t(link);  // spread over the alphabet's blocks
            for (char& c : block)
            {
                c = kAlphabet[n % 62];
                n /= 62;
            }
            const uint32_t nNext = Fnv1a32Step(nState, block, sizeof(block));
            const auto [it, bNew] = seen.emplace(nNext, std::string(block, sizeof(block)));
            if (!bNew && it->second != std::string(block, sizeof(block)))
            {
                pairs[0].push_back(it->second);
                pairs[1].push_back(std::string(block, sizeof(block)));
                nState = nNext;
                break;
            }
        }
    }
    std::vector<std::string> names;
    for (int i = 0; i < nCount; ++i)
    {
        std::string name = prefix;
        for (int link = 0; link < nLinks; ++link)
            name += pairs[(i >> link) & 1][size_t(link)];
        names.push_back(name);
    }
    return names;
}
