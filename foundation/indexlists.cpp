/*
 * Writes vertex numbers into a 16-bit index buffer, with FillIndicesForPrimitive choosing the
 * pattern by primitive kind. Apart from the plain sequence, the generators divide nCount by the
 * indices per shape and write whole shapes only. The caller provides room for nCount indices.
 */
#include "foundation/indexlists.h"

namespace
{
inline uint16_t Index(int n)
{
    return static_cast<uint16_t>(n);
}
}  // namespace

int FillSequentialIndices(uint16_t* pOut, int nCount, int nFirstVertex)
{
    if (pOut)
    {
        for (int i = 0; i < nCount; ++i)
            pOut[i] = Index(nFirstVertex + i);
    }
    return nCount;
}

void FillQuadIndices(uint16_t* pOut, int nCount, int nFirstVertex)
{
    if (!pOut)
        return;
    int v = nFirstVertex;
    // An nCount of 14 fills two quads and leaves the last two slots unwritten.
    for (int q = 0; q < nCount / 6; ++q, v += 4, pOut += 6)
    {
        pOut[0] = Index(v);
        pOut[1] = Index(v + 1);
        pOut[2] = Index(v + 2);
        pOut[3] = Index(v);
        pOut[4] = Index(v + 2);
        pOut[5] = Index(v + 3);
    }
}

void FillPolygonIndices(uint16_t* pOut, int nCount, int nFirstVertex)
{
    if (!pOut)
        return;
    // Nine indices from vertex 10 give 10,11,12, 10,12,13 and 10,13,14, a fan over five vertices.
    for (int i = 0; i < nCount / 3; ++i, pOut += 3)
    {
        pOut[0] = Index(nFirstVertex);
        pOut[1] = Index(nFirstVertex + i + 1);
        pOut[2] = Index(nFirstVertex + i + 2);
    }
}

void FillLineStripIndices(uint16_t* pOut, int nCount, int nFirstVertex)
{
    if (!pOut)
        return;
    // A strip of n lines reaches n + 1 vertices; the loop below uses only n.
    for (int i = 0; i < nCount / 2; ++i, pOut += 2)
    {
        pOut[0] = Index(nFirstVertex + i);
        pOut[1] = Index(nFirstVertex + i + 1);
    }
}

void FillLineLoopIndices(uint16_t* pOut, int nCount, int nFirstVertex)
{
    const int nLines = nCount / 2;
    // The closing line is written ahead of the loop, so a count of 0 or 1 must stop here.
    if (!pOut || nLines == 0)
        return;
    // Six indices from vertex 10 give 12,10, then 10,11 and 11,12.
    pOut[0] = Index(nFirstVertex + nLines - 1);
    pOut[1] = Index(nFirstVertex);
    pOut += 2;
    for (int i = 1; i < nLines; ++i, pOut += 2)
    {
        pOut[0] = Index(nFirstVertex + i - 1);
        pOut[1] = Index(nFirstVertex + i);
    }
}

void FillIndicesForPrimitive(int nPrimitiveType, uint16_t* pOut, int nCount, int nFirstVertex)
{
    switch (nPrimitiveType)
    {
    case INDEX_LIST_LINE_STRIP:
        FillLineStripIndices(pOut, nCount, nFirstVertex);
        break;
    case INDEX_LIST_LINE_LOOP:
        FillLineLoopIndices(pOut, nCount, nFirstVertex);
        break;
    case INDEX_LIST_POLYGON:
        FillPolygonIndices(pOut, nCount, nFirstVertex);
        break;
    case INDEX_LIST_QUADS:
        FillQuadIndices(pOut, nCount, nFirstVertex);
        break;
    // These leave pOut as it was, while unlisted kinds get the sequence.
    case 0:
    case 9:
        break;
    default:
        FillSequentialIndices(pOut, nCount, nFirstVertex);
        break;
    }
}
