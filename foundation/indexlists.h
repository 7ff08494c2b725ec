// Index lists for the primitive kinds of the render index writer: 16-bit indices from a first vertex.
// A null out writes nothing; nCount is the number of indices to write.
#pragma once
#include <cstdint>

int FillSequentialIndices(uint16_t* pOut, int nCount, int nFirstVertex);
// Two triangles per quad: v, v+1, v+2, v, v+2, v+3 for every whole group of six.
void FillQuadIndices(uint16_t* pOut, int nCount, int nFirstVertex);
// A triangle fan around the first vertex.
void FillPolygonIndices(uint16_t* pOut, int nCount, int nFirstVertex);
void FillLineStripIndices(uint16_t* pOut, int nCount, int nFirstVertex);
// The closing line first, then the lines in order.
void FillLineLoopIndices(uint16_t* pOut, int nCount, int nFirstVertex);

// Primitive kinds that have a generator of their own; 0 and 9 have none, every other kind is sequential.
enum IndexListPrimitive_t
{
    INDEX_LIST_LINE_STRIP = 4,
    INDEX_LIST_LINE_LOOP = 5,
    INDEX_LIST_POLYGON = 6,
    INDEX_LIST_QUADS = 7,
};

// Fills with the generator the render index writer picks for the primitive kind.
void FillIndicesForPrimitive(int nPrimitiveType, uint16_t* pOut, int nCount, int nFirstVertex);
