// Where array edits get their undo records. An edit asks its maker only while undo is on for the
// owner, after the gate and before the storage changes, so a record can copy the old contents it
// needs. The undo records' code installs the makers at start-up; a maker left null (or answering
// null) records nothing and the edit runs as with undo off.
#pragma once
#include "datamodel/dmattributetypes.h"

class CDmAttribute;
class IUndoElement;

template <class T>
struct DmArrayUndoMakers_t
{
    IUndoElement* (*pfnSetMultiple)(CDmAttribute* pAttribute, int nIndex, int nCount, const T* pValues) = nullptr;
    IUndoElement* (*pfnSet)(CDmAttribute* pAttribute, int nIndex, const T& value) = nullptr;
    IUndoElement* (*pfnInsertCopyBefore)(CDmAttribute* pAttribute, int nIndex, const T& value) = nullptr;
    IUndoElement* (*pfnInsertBefore)(CDmAttribute* pAttribute, int nIndex, int nCount) = nullptr;
    // Whole-array changes (RemoveAll, Purge, SwapArray, CopyArray): the new contents, null for none.
    IUndoElement* (*pfnCopyAll)(CDmAttribute* pAttribute, const T* pNewValues, int nNewCount, bool bPurge) = nullptr;
    IUndoElement* (*pfnRemove)(CDmAttribute* pAttribute, bool bFastRemove, int nIndex, int nCount) = nullptr;
};

// One set per array element type.
template <class T>
inline DmArrayUndoMakers_t<T> g_ArrayUndoMakers;
