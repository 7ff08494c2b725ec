// Attribute access the encodings share: element arrays through the edit path that keeps element
// references counted, and the raw storage of value arrays for bulk copies.
#pragma once
#include "datamodel/dmattribute.h"
#include "datamodel/dmattributetypes.h"
#include "foundation/utlvector.h"

const CUtlVector<DmElementHandle_t>& ElementArrayValues(const CDmAttribute* pAttribute);
void ElementArrayRemoveAll(CDmAttribute* pAttribute);
void ElementArrayEnsureCapacity(CDmAttribute* pAttribute, int nCount);
void ElementArrayAddToTail(CDmAttribute* pAttribute, DmElementHandle_t hElement);

// Number of entries of any array attribute.
int ArrayAttributeCount(const CDmAttribute* pAttribute);

// Array types whose binary form is their memory image on this (little-endian) machine: an int32
// count and the values back to back. 0 for the others.
int BulkArrayValueSize(int nType);
// The array's values as bytes, and room for nCount values (the array is emptied and resized).
const void* BulkArrayData(const CDmAttribute* pAttribute);
void* BulkArrayResize(CDmAttribute* pAttribute, int nCount);
