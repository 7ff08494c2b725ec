/*
 * Implements array-valued attributes: per element type it creates and frees the vector storage,
 * reads and writes the serialized form, and performs the edits. CDmArrayAttributeOp plays two
 * parts: the objects in the table filled at the end are bound to no attribute and receive one with
 * each call, while a short-lived object built on an attribute carries out an edit. Arguments that
 * can be refused outright are tested first; then ApplyEdit gets the undo maker and the change as
 * two lambdas. Inside a change, OnElementsRemoved runs while the old values are still stored and
 * OnElementsAdded once the new ones are, since both read handles from the array to keep element
 * references balanced.
 */
#include "datamodel/dmattributearray.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "datamodel/datamodel.h"
#include "datamodel/dmarrayundo.h"
#include "datamodel/dmattributeedit.h"
#include "datamodel/dmelement.h"
#include "foundation/utlbuffer.h"

namespace
{

template <class T>
void SetToDefault(T& value)
{
    CDmAttributeInfo<T>::SetDefaultValue(value);
}

// Bulk stores of plain values copy bytes; values that own memory are assigned one by one.
template <class T>
void StoreRange(T* pDest, const T* pSrc, int nCount)
{
    if constexpr (std::is_trivially_copyable_v<T>)
    {
        // The count is tested because an empty source may be a null pointer, which memmove does
        // not accept even for zero bytes.
        if (nCount > 0)
            std::memmove(static_cast<void*>(pDest), static_cast<const void*>(pSrc), size_t(nCount) * sizeof(T));
    }
    else
    {
        for (int i = 0; i < nCount; ++i)
            pDest[i] = pSrc[i];
    }
}

// Makes dest equal to the nCount values at pSrc, which must not lie inside dest, because resizing
// can move or drop them before they are read. CopyArray passes a stable copy when they do.
template <class T>
void AssignArray(CUtlVector<T>& dest, const T* pSrc, int nCount)
{
    if constexpr (std::is_trivially_copyable_v<T>)
    {
        // Only slots that are new get constructed; every slot is then overwritten.
        const int nOld = dest.Count();
        // From 5 values to 3, RemoveMultiple(3, 2) cuts the tail; from 5 to 8, three slots are
        // added. With equal counts the size is left alone and only the store below runs.
        if (nCount < nOld)
        {
            dest.RemoveMultiple(nCount, nOld - nCount);
        }
        else if (nCount > nOld)
        {
            // Reserving the full count first keeps the growth to one step before the tail is
            // added.
            dest.EnsureCapacity(nCount);
            dest.AddMultipleToTail(nCount - nOld);
        }
        StoreRange(dest.Base(), pSrc, nCount);
    }
    else
    {
        dest.CopyArray(pSrc, nCount);
    }
}

// Builds an undo record through one entry of the maker table. An entry may be null, and the result
// is then a null record instead of a call through a null pointer. Callers wrap this in a lambda,
// so no record is built unless ApplyEdit asks for one.
template <class Maker, class... Args>
IUndoElement* MakeUndo(Maker pfnMaker, Args&&... args)
{
    return pfnMaker ? pfnMaker(std::forward<Args>(args)...) : nullptr;
}

// A copy of values that lie inside the array about to be edited, so the storage can move under them.
template <class T>
struct CStableValues
{
    // Copies only when bInside is set; otherwise m_pValues is the caller's own pointer and costs
    // nothing. The object must live until the edit is over, since the undo maker and the change
    // both read through m_pValues.
    CStableValues(const T* pValues, int nCount, bool bInside)
    {
        if (bInside)
        {
            m_Copy.CopyArray(pValues, nCount);
            m_pValues = m_Copy.Base();
        }
        else
        {
            m_pValues = pValues;
        }
    }
    CUtlVector<T> m_Copy;
    const T* m_pValues;
};

}  // namespace

// Storage -----------------------------------------------------------------------------------------

// Through the platform allocator, whatever the program's operator new: a refusal is counted there,
// and a read that fails for it says that memory ran out.
template <class T>
void* CDmArrayAttributeOp<T>::CreateStorage()
{
    // The object is built in place on allocator memory, so it must be released by DestroyStorage,
    // which pairs the destructor call with the same allocator's Free. A plain delete would hand
    // the block to the wrong heap.
    void* pMemory = g_pMemAlloc->Alloc(sizeof(Storage_t));
    return pMemory ? new (pMemory) Storage_t : nullptr;
}

template <class T>
void CDmArrayAttributeOp<T>::DestroyStorage(void* pData)
{
    if (!pData)
        return;
    static_cast<Storage_t*>(pData)->~Storage_t();
    g_pMemAlloc->Free(pData);
}

// Brings existing storage to the array default, which is empty, and returns the same pointer it
// was given.
template <class T>
void* CDmArrayAttributeOp<T>::InitStorage(void* pData)
{
    // The element-type symbol of element-array storage stays as the caller set it.
    static_cast<CUtlVector<T>*>(pData)->RemoveAll();
    return pData;
}

template <class T>
const char* CDmArrayAttributeOp<T>::TypeName()
{
    return AttributeTypeName(ARRAY_TYPE);
}

// Values ------------------------------------------------------------------------------------------

template <class T>
bool CDmArrayAttributeOp<T>::SkipValue(CUtlByteBuffer& buf)
{
    // The buffer has to be parsed to find where the value ends, so it is read into a vector that
    // is then thrown away. False means the text or bytes did not form a value.
    CUtlVector<T> scratch;
    return ReadValue(buf, scratch);
}

template <class T>
void CDmArrayAttributeOp<T>::SetValue(CDmAttribute* pAttribute, DmAttributeTypeId_t valueType, const void* pValue)
{
    // Arrays are not converted between types: a mismatch on either side is ignored. The test must
    // precede the cast below, because pValue carries no type of its own.
    if (valueType != ARRAY_TYPE || pAttribute->GetType() != ARRAY_TYPE)
        return;
    const CUtlVector<T>& values = *static_cast<const CUtlVector<T>*>(pValue);
    CDmArrayAttributeOp<T>(pAttribute).CopyArray(values.Base(), values.Count());
}

template <class T>
void CDmArrayAttributeOp<T>::SetMultiple(CDmAttribute* pAttribute, int i, int count, DmAttributeTypeId_t valueType,
                                         const void* pValue)
{
    // Here valueType names the type of one element, not of the array, and pValue points at count
    // consecutive values of it. Range checks are left to the member SetMultiple.
    if (valueType != VALUE_TYPE || pAttribute->GetType() != ARRAY_TYPE)
        return;
    CDmArrayAttributeOp<T>(pAttribute).SetMultiple(i, count, static_cast<const T*>(pValue));
}

template <class T>
void CDmArrayAttributeOp<T>::Set(CDmAttribute* pAttribute, int i, DmAttributeTypeId_t valueType, const void* pValue)
{
    if (valueType != VALUE_TYPE || pAttribute->GetType() != ARRAY_TYPE)
        return;
    CDmArrayAttributeOp<T>(pAttribute).Set(i, *static_cast<const T*>(pValue));
}

// An array's default is empty, so this is a copy of nothing and is undoable like other copies. The
// attribute's type is not tested here; it must already be the array type of T.
template <class T>
void CDmArrayAttributeOp<T>::ResetToDefault(CDmAttribute* pAttribute)
{
    CDmArrayAttributeOp<T>(pAttribute).CopyArray(nullptr, 0);
}

template <class T>
bool CDmArrayAttributeOp<T>::Serialize(const CDmAttribute* pAttribute, CUtlByteBuffer& buf)
{
    return WriteValue(buf, *static_cast<const CUtlVector<T>*>(pAttribute->GetValueUntyped()));
}

template <class T>
bool CDmArrayAttributeOp<T>::Unserialize(CDmAttribute* pAttribute, CUtlByteBuffer& buf)
{
    // Gated before the read; the array read then goes in through an edit of its own.
    return ApplyEdit(
        pAttribute, 0, NoUndoRecord,
        [&] {
            // Reading into a scratch array means a failed read leaves the attribute's current
            // values untouched.
            CUtlVector<T> scratch;
            if (!ReadValue(buf, scratch))
                return false;
            CDmArrayAttributeOp<T> op(pAttribute);
            // Handles go through CopyArray because it filters them by the array's element type,
            // and because SwapArray does nothing for element arrays. Other types are swapped in,
            // which spares copying what was just read.
            if constexpr (IS_ELEMENT_ARRAY)
                op.CopyArray(scratch.Base(), scratch.Count());
            else
                op.SwapArray(scratch);
            return true;
        },
        EDIT_SKIPS_OWNER);
}

template <class T>
bool CDmArrayAttributeOp<T>::SerializeElement(const CDmAttribute* pAttribute, int nElement, CUtlByteBuffer& buf)
{
    // Single handles have no serialized form at this level, so element arrays report failure and
    // write nothing.
    if constexpr (IS_ELEMENT_ARRAY)
    {
        return false;
    }
    else
    {
        const CUtlVector<T>& array = *static_cast<const CUtlVector<T>*>(pAttribute->GetValueUntyped());
        if (!array.IsValidIndex(nElement))
            return false;
        return WriteValue<T>(buf, array[nElement]);
    }
}

template <class T>
bool CDmArrayAttributeOp<T>::UnserializeElement(CDmAttribute* pAttribute, int nElement, CUtlByteBuffer& buf)
{
    // Overwritten in place: no undo record, no added or removed callback.
    return ApplyEdit(pAttribute, NOTIFY_CHANGE_ATTRIBUTE_VALUE, NoUndoRecord, [&] {
        if constexpr (IS_ELEMENT_ARRAY)
        {
            return false;
        }
        else
        {
            CUtlVector<T>& array = *static_cast<CUtlVector<T>*>(pAttribute->GetValueUntyped());
            // The index is tested before the read, so a bad index leaves the buffer position where
            // it was.
            if (!array.IsValidIndex(nElement))
                return false;
            // A failed read must not leave a half-read value behind.
            T value{};
            if (!ReadValue<T>(buf, value))
                return false;
            array[nElement] = value;
            return true;
        }
    });
}

template <class T>
bool CDmArrayAttributeOp<T>::UnserializeAppend(CDmAttribute* pAttribute, CUtlByteBuffer& buf)
{
    // The append is an edit of its own; the read as a whole then calls the owner and sets the size bit once more.
    return ApplyEdit(pAttribute, NOTIFY_CHANGE_ATTRIBUTE_ARRAY_SIZE, NoUndoRecord, [&] {
        if constexpr (IS_ELEMENT_ARRAY)
        {
            return false;
        }
        else
        {
            // The value is complete before the array grows, so a failed read adds no slot.
            T scratch{};
            if (!ReadValue<T>(buf, scratch))
                return false;
            CDmArrayAttributeOp<T> op(pAttribute);
            op.InsertBefore(op.Count(), scratch);
            return true;
        }
    });
}

// Presents the loaded contents to the owner as if they had just been added: with 3 values it gets
// the range 0 to 2, then one change call. The owner callback is called directly and not through
// OnElementsAdded, so no element reference is recorded here.
template <class T>
void CDmArrayAttributeOp<T>::OnLoadFinished(CDmAttribute* pAttribute)
{
    const int n = static_cast<const CUtlVector<T>*>(pAttribute->GetValueUntyped())->Count();
    if (ShouldCallOwner(pAttribute))
    {
        if (n > 0)
            pAttribute->GetOwner()->OnAttributeArrayElementAdded(pAttribute, 0, n - 1);
        pAttribute->GetOwner()->OnAttributeChanged(pAttribute);
    }
    // Sent even when the owner is not called.
    g_DataModel.NotifyState(NOTIFY_CHANGE_TOPOLOGICAL);
}

// Consumes the value from buf and compares it with the stored array. Unreadable data counts as a
// mismatch, so false does not prove that the values differ.
template <class T>
bool CDmArrayAttributeOp<T>::MatchesSerializedValue(const CDmAttribute* pAttribute, CUtlByteBuffer& buf)
{
    CUtlVector<T> scratch;
    if (!ReadValue(buf, scratch))
        return false;
    return scratch == *static_cast<const CUtlVector<T>*>(pAttribute->GetValueUntyped());
}

// Callbacks and element references ------------------------------------------------------------------

template <class T>
void CDmArrayAttributeOp<T>::OnAttributeArrayElementAdded(int nFirst, int nLast)
{
    if (ShouldCallOwner(m_pAttribute))
        m_pAttribute->GetOwner()->OnAttributeArrayElementAdded(m_pAttribute, nFirst, nLast);
}

template <class T>
void CDmArrayAttributeOp<T>::OnAttributeArrayElementRemoved(int nFirst, int nLast)
{
    if (ShouldCallOwner(m_pAttribute))
        m_pAttribute->GetOwner()->OnAttributeArrayElementRemoved(m_pAttribute, nFirst, nLast);
}

// Must run before the storage changes, since the loop looks up the outgoing handles by index. An
// empty range arrives as nLast = nFirst - 1, for example 0 and -1 when an empty array is cleared:
// the loop then makes no pass, but the owner may still be called with that range.
template <class T>
void CDmArrayAttributeOp<T>::OnElementsRemoved(int nFirst, int nLast)
{
    OnAttributeArrayElementRemoved(nFirst, nLast);
    if constexpr (IS_ELEMENT_ARRAY)
    {
        for (int i = nFirst; i <= nLast; ++i)
            g_DataModel.OnElementReferenceRemoved((*m_pData)[i], m_pAttribute);
    }
}

// Counterpart of OnElementsRemoved, to be run after the new values are in place. Each slot passed
// to one must be passed to the other if it still holds a handle, or the data model's references
// drift from the array.
template <class T>
void CDmArrayAttributeOp<T>::OnElementsAdded(int nFirst, int nLast)
{
    OnAttributeArrayElementAdded(nFirst, nLast);
    if constexpr (IS_ELEMENT_ARRAY)
    {
        for (int i = nFirst; i <= nLast; ++i)
            g_DataModel.OnElementReferenceAdded((*m_pData)[i], m_pAttribute);
    }
}

template <class T>
DmSymbol_t CDmArrayAttributeOp<T>::ElementTypeSymbol() const
{
    // m_pData is typed as the plain vector, while the type symbol lives in the DmElementArray_t
    // around it. The cast therefore relies on element-array storage, external memory included,
    // really being a DmElementArray_t.
    if constexpr (IS_ELEMENT_ARRAY)
        return reinterpret_cast<const DmElementArray_t*>(m_pData)->m_ElementType;
    else
        return DM_INVALID_SYMBOL;
}

template <class T>
bool CDmArrayAttributeOp<T>::IsAcceptedElement(DmElementHandle_t hElement) const
{
    // Every element is IsA "any": bulk fills of untyped arrays skip the lookup and the virtual call.
    const DmSymbol_t type = ElementTypeSymbol();
    if (type == DM_INVALID_SYMBOL)
        return true;
    const CDmElement* pElement = g_pDataModel->GetElement(hElement);
    // A handle that resolves to no element is accepted, because there is no type to test it
    // against. Only a live element of the wrong type is refused.
    return !pElement || pElement->IsA(type);
}

template <class T>
bool CDmArrayAttributeOp<T>::CanSetElement(const DmElementHandle_t& hElement)
{
    // The type test comes first because PrepareToModify marks the attribute changed and its owner
    // dirty, and a refused handle must leave no such marks.
    return IsAcceptedElement(hElement) && m_pAttribute->PrepareToModify();
}

// Replaces the contents with the accepted handles and closes up over refused ones, so the final
// count can be below nCount. pHandles must not point into this array, which is emptied before the
// first handle is read.
template <class T>
void CDmArrayAttributeOp<T>::CopyHandlesOfType(const DmElementHandle_t* pHandles, int nCount)
{
    if constexpr (IS_ELEMENT_ARRAY)
    {
        m_pData->RemoveAll();
        m_pData->EnsureCapacity(nCount);
        for (int i = 0; i < nCount; ++i)
        {
            if (IsAcceptedElement(pHandles[i]))
                m_pData->AddToTail(pHandles[i]);
        }
    }
}

// Tests whether the n values at p share any slot with the array, as half-open ranges. With 5
// elements, p = base + 3 and n = 4 overlap, while p = base + 5 starts just past the end and does
// not.
template <class T>
bool CDmArrayAttributeOp<T>::Overlaps(const T* p, int n) const
{
    const T* pBase = m_pData->Base();
    return p && pBase && n > 0 && p < pBase + m_pData->Count() && pBase < p + n;
}

// Edits -------------------------------------------------------------------------------------------

template <class T>
void CDmArrayAttributeOp<T>::SetMultiple(int nIndex, int nCount, const T* pValues)
{
    // The sum is taken in 64 bits so that a huge index plus count cannot wrap negative and slip
    // past the bound.
    if (nIndex < 0 || nCount < 1 || !pValues || int64_t(nIndex) + nCount > Count())
        return;
    // Finds out only whether anything differs; the whole range is still written. Storing {1, 2, 9,
    // 4} over {1, 2, 3, 4} stops at offset 2 and then stores all four, while an identical range
    // returns without an edit or undo record.
    int nFirstDiff = 0;
    while (nFirstDiff < nCount && (*m_pData)[nIndex + nFirstDiff] == pValues[nFirstDiff])
        ++nFirstDiff;
    if (nFirstDiff == nCount)
        return;

    // Without the copy, an overlapping source could be overwritten before it is read. For strings
    // {a, b, c, d}, writing the first three at index 1 should give {a, a, b, c}; assigning one by
    // one from the live array would give {a, a, a, a}.
    const CStableValues<T> values(pValues, nCount, Overlaps(pValues, nCount));
    const T* pNew = values.m_pValues;
    ApplyEdit(
        m_pAttribute, NotifyFlag(NOTIFY_CHANGE_ATTRIBUTE_VALUE),
        [&] { return MakeUndo(g_ArrayUndoMakers<T>.pfnSetMultiple, m_pAttribute, nIndex, nCount, pNew); },
        [&] {
            OnElementsRemoved(nIndex, nIndex + nCount - 1);
            T* pDest = m_pData->Base() + nIndex;
            if constexpr (IS_ELEMENT_ARRAY)
            {
                // A handle of an element of another type keeps the slot's old handle.
                for (int i = 0; i < nCount; ++i)
                {
                    if (IsAcceptedElement(pNew[i]))
                        pDest[i] = pNew[i];
                }
            }
            else
            {
                StoreRange(pDest, pNew, nCount);
            }
            // Covers the full range, including slots that kept their old handle: their references
            // were dropped above along with the others and have to be restored.
            OnElementsAdded(nIndex, nIndex + nCount - 1);
        });
}

template <class T>
void CDmArrayAttributeOp<T>::Set(int nIndex, const T& value)
{
    if (!m_pData->IsValidIndex(nIndex) || (*m_pData)[nIndex] == value)
        return;
    if constexpr (IS_ELEMENT_ARRAY)
    {
        // Refused before ApplyEdit, so a handle of the wrong type leaves neither marks nor an undo
        // record. SetMultiple differs: it skips such handles slot by slot.
        if (!IsAcceptedElement(value))
            return;
    }
    ApplyEdit(
        m_pAttribute, NotifyFlag(NOTIFY_CHANGE_ATTRIBUTE_VALUE),
        [&] { return MakeUndo(g_ArrayUndoMakers<T>.pfnSet, m_pAttribute, nIndex, value); },
        [&] {
            OnElementsRemoved(nIndex, nIndex);
            (*m_pData)[nIndex] = value;
            OnElementsAdded(nIndex, nIndex);
        });
}

template <class T>
int CDmArrayAttributeOp<T>::InsertBefore(int nIndex, const T& value)
{
    if constexpr (IS_ELEMENT_ARRAY)
    {
        if (!IsAcceptedElement(value))
            return -1;
    }
    // An index equal to Count() is valid and appends. The result is -1 for a refused argument or
    // edit, otherwise the index of the new value.
    if (nIndex < 0 || nIndex > Count())
        return -1;
    // The vector finds a value that lies in its own storage again after it has grown.
    const bool bDone = ApplyEdit(
        m_pAttribute, NotifyFlag(NOTIFY_CHANGE_ATTRIBUTE_ARRAY_SIZE),
        [&] { return MakeUndo(g_ArrayUndoMakers<T>.pfnInsertCopyBefore, m_pAttribute, nIndex, value); },
        [&] {
            m_pData->InsertBefore(nIndex, value);
            OnElementsAdded(nIndex, nIndex);
        });
    return bDone ? nIndex : -1;
}

template <class T>
int CDmArrayAttributeOp<T>::InsertMultipleBefore(int nIndex, int nCount)
{
    if (nIndex < 0 || nIndex > Count() || nCount < 0)
        return -1;
    const bool bDone = ApplyEdit(
        m_pAttribute, NotifyFlag(NOTIFY_CHANGE_ATTRIBUTE_ARRAY_SIZE),
        [&] { return MakeUndo(g_ArrayUndoMakers<T>.pfnInsertBefore, m_pAttribute, nIndex, nCount); },
        [&] {
            m_pData->InsertMultipleBefore(nIndex, nCount);
            // The attribute default comes from CDmAttributeInfo and need not match what the vector
            // leaves in new slots, so each is set explicitly before the owner and the data model
            // are told of it.
            for (int i = 0; i < nCount; ++i)
                SetToDefault((*m_pData)[nIndex + i]);
            OnElementsAdded(nIndex, nIndex + nCount - 1);
        });
    return bDone ? nIndex : -1;
}

template <class T>
void CDmArrayAttributeOp<T>::RemoveAll()
{
    ApplyEdit(
        m_pAttribute, NotifyFlag(NOTIFY_CHANGE_ATTRIBUTE_ARRAY_SIZE),
        [&] { return MakeUndo(g_ArrayUndoMakers<T>.pfnCopyAll, m_pAttribute, static_cast<const T*>(nullptr), 0, false); },
        [&] {
            OnElementsRemoved(0, Count() - 1);
            m_pData->RemoveAll();
        });
}

template <class T>
void CDmArrayAttributeOp<T>::Purge()
{
    ApplyEdit(
        m_pAttribute, NotifyFlag(NOTIFY_CHANGE_ATTRIBUTE_ARRAY_SIZE),
        [&] { return MakeUndo(g_ArrayUndoMakers<T>.pfnCopyAll, m_pAttribute, static_cast<const T*>(nullptr), 0, true); },
        [&] {
            OnElementsRemoved(0, Count() - 1);
            m_pData->Purge();
        });
}

// Exchanges contents with other, which holds the attribute's former values afterwards. Element
// arrays are left out, since a swap would bypass the element type filter.
template <class T>
void CDmArrayAttributeOp<T>::SwapArray(CUtlVector<T>& other)
{
    if constexpr (!IS_ELEMENT_ARRAY)
    {
        ApplyEdit(
        m_pAttribute,     NOTIFY_CHANGE_ATTRIBUTE_ARRAY_SIZE,
            [&] {
                // The record takes the incoming values from other, so it has to be made before the
                // swap; afterwards other holds the old ones.
                return MakeUndo(g_ArrayUndoMakers<T>.pfnCopyAll, m_pAttribute, static_cast<const T*>(other.Base()),
                                other.Count(), false);
            },
            [&] {
                OnElementsRemoved(0, Count() - 1);
                m_pData->Swap(other);
                OnElementsAdded(0, Count() - 1);
            });
    }
}

// The undo maker receives true here and false from Remove and RemoveMultiple, so that a record
// knows which kind of removal it stands for.
template <class T>
void CDmArrayAttributeOp<T>::FastRemove(int nIndex)
{
    if (!m_pData->IsValidIndex(nIndex))
        return;
    ApplyEdit(
        m_pAttribute, NotifyFlag(NOTIFY_CHANGE_ATTRIBUTE_ARRAY_SIZE),
        [&] { return MakeUndo(g_ArrayUndoMakers<T>.pfnRemove, m_pAttribute, true, nIndex, 1); },
        [&] {
            OnElementsRemoved(nIndex, nIndex);
            m_pData->FastRemove(nIndex);
        });
}

template <class T>
void CDmArrayAttributeOp<T>::Remove(int nIndex)
{
    if (!m_pData->IsValidIndex(nIndex))
        return;
    ApplyEdit(
        m_pAttribute, NotifyFlag(NOTIFY_CHANGE_ATTRIBUTE_ARRAY_SIZE),
        [&] { return MakeUndo(g_ArrayUndoMakers<T>.pfnRemove, m_pAttribute, false, nIndex, 1); },
        [&] {
            OnElementsRemoved(nIndex, nIndex);
            m_pData->Remove(nIndex);
        });
}

// Removes a contiguous range, which must lie wholly inside the array; one that runs past the end
// is refused, not shortened. A count of 0 is accepted and still goes through ApplyEdit.
template <class T>
void CDmArrayAttributeOp<T>::RemoveMultiple(int nIndex, int nCount)
{
    if (nIndex < 0 || nCount < 0 || int64_t(nIndex) + nCount > Count())
        return;
    ApplyEdit(
        m_pAttribute, NotifyFlag(NOTIFY_CHANGE_ATTRIBUTE_ARRAY_SIZE),
        [&] { return MakeUndo(g_ArrayUndoMakers<T>.pfnRemove, m_pAttribute, false, nIndex, nCount); },
        [&] {
            OnElementsRemoved(nIndex, nIndex + nCount - 1);
            m_pData->RemoveMultiple(nIndex, nCount);
        });
}

template <class T>
void CDmArrayAttributeOp<T>::CopyArray(const T* pValues, int nCount)
{
    if (nCount < 0)
        return;
    // A null source means an empty one whatever count came with it, so the count cannot lead to a
    // read through null.
    if (!pValues)
        nCount = 0;
    // With 5 elements, a count of 3 becomes RemoveMultiple(3, 2) and a count of 8 becomes
    // InsertMultipleBefore(5, 3), whose new slots hold defaults. Only a source at the very start
    // matches; one that begins further inside is copied below.
    if (pValues == m_pData->Base())
    {
        // Our own elements: only the count changes, each way through its own edit.
        if (nCount < Count())
            RemoveMultiple(nCount, Count() - nCount);
        else if (nCount > Count())
            InsertMultipleBefore(Count(), nCount - Count());
        return;
    }

    const CStableValues<T> values(pValues, nCount, Overlaps(pValues, nCount));
    const T* pNew = values.m_pValues;
    ApplyEdit(
        m_pAttribute, NotifyFlag(NOTIFY_CHANGE_ATTRIBUTE_ARRAY_SIZE),
        [&] { return MakeUndo(g_ArrayUndoMakers<T>.pfnCopyAll, m_pAttribute, pNew, nCount, false); },
        [&] {
            OnElementsRemoved(0, Count() - 1);
            if constexpr (IS_ELEMENT_ARRAY)
                CopyHandlesOfType(pNew, nCount);
            else
                AssignArray(*m_pData, pNew, nCount);
            // Uses the count after the store, not nCount, because refused handles were dropped: 3
            // handles with one refused are announced as 0 to 1.
            OnElementsAdded(0, Count() - 1);
        });
}

// Table and getters ---------------------------------------------------------------------------------

#define INSTANTIATE_ARRAY_TYPE(T)                                                                    \
    template class CDmArrayAttributeOp<T>;                                                           \
    template <>                                                                                      \
    const CUtlVector<T>& CDmAttribute::GetValue<CUtlVector<T>>() const                               \
    {                                                                                                \
        static const CUtlVector<T> s_Empty;                                                          \
        if (GetType() != CDmArrayAttributeOp<T>::ARRAY_TYPE)                                         \
            return s_Empty;                                                                          \
        return *static_cast<const CUtlVector<T>*>(GetValueUntyped());                                \
    }

// The member templates are defined in this source file, so each element type must be instantiated
// here for other files to link against it. The same line gives the type its array GetValue, which
// never converts: on another type it returns a shared empty array.
INSTANTIATE_ARRAY_TYPE(DmElementHandle_t)
INSTANTIATE_ARRAY_TYPE(int)
INSTANTIATE_ARRAY_TYPE(float)
INSTANTIATE_ARRAY_TYPE(bool)
INSTANTIATE_ARRAY_TYPE(CUtlString)
INSTANTIATE_ARRAY_TYPE(CUtlBinaryBlock)
INSTANTIATE_ARRAY_TYPE(DmeTime_t)
INSTANTIATE_ARRAY_TYPE(Color)
INSTANTIATE_ARRAY_TYPE(Vector2D)
INSTANTIATE_ARRAY_TYPE(Vector)
INSTANTIATE_ARRAY_TYPE(Vector4D)
INSTANTIATE_ARRAY_TYPE(QAngle)
INSTANTIATE_ARRAY_TYPE(Quaternion)
INSTANTIATE_ARRAY_TYPE(KMatrix)

#undef INSTANTIATE_ARRAY_TYPE

template <>
const CUtlVector<float>& CDmAttribute::GetValueOrDefault<CUtlVector<float>>(const CUtlVector<float>& fallback) const
{
    // The reference is either to the live storage, which later edits change, or to the caller's
    // fallback, which must then outlive its use.
    return GetType() == AT_FLOAT_ARRAY ? *static_cast<const CUtlVector<float>*>(GetValueUntyped()) : fallback;
}

template <>
const CUtlVector<DmeTime_t>& CDmAttribute::GetValueOrDefault<CUtlVector<DmeTime_t>>(
    const CUtlVector<DmeTime_t>& fallback) const
{
    return GetType() == AT_TIME_ARRAY ? *static_cast<const CUtlVector<DmeTime_t>*>(GetValueUntyped()) : fallback;
}

// Fills the array-type part of the operation table and leaves the entries below
// AT_FIRST_ARRAY_TYPE alone. DispatchArrayType turns the runtime type number into a tag whose Type
// selects the class to create.
void InstallArrayAttributeOps(IDmAttributeOp* pOps[AT_TYPE_COUNT])
{
    for (int type = AT_FIRST_ARRAY_TYPE; type < AT_TYPE_COUNT; ++type)
    {
        DispatchArrayType(type, [&](auto tag) {
            using T = typename decltype(tag)::Type;
            // When memory runs out the nothrow form stores null in the slot instead of throwing,
            // so a filled table can still contain null entries.
            pOps[type] = new (std::nothrow) CDmArrayAttributeOp<T>();
        });
    }
}
