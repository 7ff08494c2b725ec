// Undo records of array attribute edits: six families over the 14 array value types. A replay goes
// through the public array edits, re-binding to the attribute before each call, and keeps every
// position it passes inside the array as it is now: the array may have been changed with recording
// off since the record was made.
#include <algorithm>

#include "datamodel/dmarrayundo.h"
#include "datamodel/dmattributearray.h"
#include "datamodel/undorecords.h"
#include "foundation/strtools.h"

namespace
{
// Shared by the array records, which add only positions and copied values. The edit helpers find
// the attribute anew and fit the position to the present array: Set and FastRemove skip a position
// outside it, the inserts clamp, and RemoveMultiple cuts the range short.
template <class T>
class CUndoAttributeArrayBase : public CUndoElement
{
public:
    // The type id of the whole array, not of one element. FindArray compares it, so an attribute
    // of another type that has taken the same name counts as gone.
    static constexpr DmAttributeTypeId_t ARRAY_TYPE = CDmAttributeInfo<CUtlVector<T>>::ATTRIBUTE_TYPE;

protected:
    // Derived constructors read the old contents from pAttribute, so a record must be built before
    // its edit runs. pAttribute must not be null.
    CUndoAttributeArrayBase(CDmAttribute* pAttribute, const char* pDesc)
        : CUndoElement(pDesc),
          m_Name(pAttribute->GetNameSymbol()),
          m_hOwner(pAttribute->GetOwner() ? pAttribute->GetOwner()->GetHandle() : DMELEMENT_HANDLE_INVALID)
    {
    }

    // Looked up again before every edit call: an owner callback of the previous call may have
    // removed or replaced the attribute.
    CDmAttribute* FindArray() const
    {
        CDmAttribute* pAttribute = FindUndoAttribute(m_hOwner, m_Name);
        return (pAttribute && pAttribute->GetType() == ARRAY_TYPE) ? pAttribute : nullptr;
    }

    // Needs a non-null attribute, so callers test the result of FindArray first.
    static int Count(CDmAttribute* pAttribute) { return CDmArrayAttributeOp<T>(pAttribute).Count(); }

    // Each call binds a fresh edit object; nothing happens once the attribute is gone.
    void Set(int nIndex, const T& value) const
    {
        if (CDmAttribute* p = FindArray(); p && nIndex >= 0 && nIndex < Count(p))
            CDmArrayAttributeOp<T>(p).Set(nIndex, value);
    }
    void InsertBefore(int nIndex, const T& value) const
    {
        // Count itself is a valid position and means the end. Index 5 in an array that now has 3
        // elements inserts at 3.
        if (CDmAttribute* p = FindArray())
            CDmArrayAttributeOp<T>(p).InsertBefore(std::clamp(nIndex, 0, Count(p)), value);
    }
    void Append(const T& value) const
    {
        // Appending is an insertion at the present end, so it needs no position from the record.
        if (CDmAttribute* p = FindArray())
            CDmArrayAttributeOp<T>(p).InsertBefore(Count(p), value);
    }
    // A count of 0 is replayed too: the edit it stands for ran in full (callbacks, change flags,
    // edited marks), so its replay does.
    void InsertMultipleBefore(int nIndex, int nCount) const
    {
        if (CDmAttribute* p = FindArray(); p && nCount >= 0)
            CDmArrayAttributeOp<T>(p).InsertMultipleBefore(std::clamp(nIndex, 0, Count(p)), nCount);
    }
    // Only the part of [nIndex, nIndex + nCount) that still lies inside the array is removed; a
    // removal that no longer finds any of its elements is skipped.
    void RemoveMultiple(int nIndex, int nCount) const
    {
        CDmAttribute* p = FindArray();
        if (!p || nIndex < 0 || nCount < 0)
            return;
        // With 5 elements, index 3 and count 4, two are available and two are removed. Index 5
        // with count 1 is skipped, index 5 with count 0 still runs as an empty edit, and index 6
        // gives -1 and is skipped.
        const int nAvailable = Count(p) - nIndex;
        if (nAvailable < 0 || (nAvailable == 0 && nCount > 0))
            return;
        CDmArrayAttributeOp<T>(p).RemoveMultiple(nIndex, std::min(nCount, nAvailable));
    }
    void FastRemove(int nIndex) const
    {
        if (CDmAttribute* p = FindArray(); p && nIndex >= 0 && nIndex < Count(p))
            CDmArrayAttributeOp<T>(p).FastRemove(nIndex);
    }
    void RemoveAll() const
    {
        if (CDmAttribute* p = FindArray())
            CDmArrayAttributeOp<T>(p).RemoveAll();
    }
    void Purge() const
    {
        if (CDmAttribute* p = FindArray())
            CDmArrayAttributeOp<T>(p).Purge();
    }

    // Copies of n elements of the attribute's array from nIndex, or of the caller's values.
    static CUndoValue<T>* CopyValues(const T* pValues, int nCount)
    {
        // Null stands for nothing to copy, and the callers turn it into a count of 0. Otherwise
        // the caller owns the array and must delete it with delete[].
        if (!pValues || nCount < 1)
            return nullptr;
        CUndoValue<T>* pCopy = new CUndoValue<T>[nCount];
        // Goes through CUndoValue, so copied element handles keep their elements alive as long as
        // the record lives.
        for (int i = 0; i < nCount; ++i)
            pCopy[i].Set(pValues[i]);
        return pCopy;
    }
    static CUndoValue<T>* CopyRange(CDmAttribute* pAttribute, int nIndex, int nCount)
    {
        CDmArrayAttributeOp<T> op(pAttribute);
        const int nAvailable = op.Count() - nIndex;
        // All or nothing, unlike RemoveMultiple: with 5 elements, index 3 and count 3 only two are
        // available, and the result is null rather than a shorter copy.
        if (nIndex < 0 || nCount < 1 || nAvailable < nCount)
            return nullptr;
        return CopyValues(op.Array().Base() + nIndex, nCount);
    }

    DmSymbol_t m_Name;
    DmElementHandle_t m_hOwner;
};

// One element replaced. Both values are copied at construction, so a replay does not depend on
// what the caller's value has become.
template <class T>
class CUndoArrayAttributeSetValueElement final : public CUndoAttributeArrayBase<T>
{
public:
    CUndoArrayAttributeSetValueElement(CDmAttribute* pAttribute, int nIndex, const T& value)
        : CUndoAttributeArrayBase<T>(pAttribute, "CUndoArrayAttributeSetValueElement"), m_nIndex(nIndex)
    {
        CDmArrayAttributeOp<T> op(pAttribute);
        // Read straight from the array, which therefore must still hold the old element.
        if (nIndex >= 0 && nIndex < op.Count())
            m_OldValue.Set(op.Array()[nIndex]);
        m_NewValue.Set(value);
    }
    void Undo() override { this->Set(m_nIndex, m_OldValue.Get()); }
    void Redo() override { this->Set(m_nIndex, m_NewValue.Get()); }

private:
    int m_nIndex;
    CUndoValue<T> m_OldValue;
    CUndoValue<T> m_NewValue;
};

// A run of elements replaced, with the old and new values kept in two arrays of the same length.
template <class T>
class CUndoArrayAttributeSetMultipleValueElement final : public CUndoAttributeArrayBase<T>
{
public:
    CUndoArrayAttributeSetMultipleValueElement(CDmAttribute* pAttribute, int nIndex, int nCount, const T* pValues)
        : CUndoAttributeArrayBase<T>(pAttribute, "CUndoArrayAttributeSetMultipleValueElement"), m_nIndex(nIndex)
    {
        m_pOldValues = this->CopyRange(pAttribute, nIndex, nCount);
        m_pNewValues = this->CopyValues(pValues, nCount);
        // Both copies must exist for the record to do anything. If either is null the count is 0,
        // and neither replay loop reads an array.
        m_nCount = (m_pOldValues && m_pNewValues) ? nCount : 0;
    }
    ~CUndoArrayAttributeSetMultipleValueElement() override
    {
        delete[] m_pOldValues;
        delete[] m_pNewValues;
    }
    // One element at a time, each a complete edit of its own.
    void Undo() override
    {
        // Set checks each position by itself. With index 2, count 3 and an array cut down to 4
        // elements, positions 2 and 3 are written and position 4 is dropped.
        for (int i = 0; i < m_nCount; ++i)
            this->Set(m_nIndex + i, m_pOldValues[i].Get());
    }
    void Redo() override
    {
        for (int i = 0; i < m_nCount; ++i)
            this->Set(m_nIndex + i, m_pNewValues[i].Get());
    }

private:
    int m_nIndex;
    int m_nCount = 0;
    CUndoValue<T>* m_pOldValues = nullptr;
    CUndoValue<T>* m_pNewValues = nullptr;
};

// Insertion of nCount elements without given values. Only place and number are kept, so a redo
// brings back the elements but not values written to them later.
template <class T>
class CUndoAttributeArrayInsertBefore final : public CUndoAttributeArrayBase<T>
{
public:
    CUndoAttributeArrayInsertBefore(CDmAttribute* pAttribute, int nIndex, int nCount)
        : CUndoAttributeArrayBase<T>(pAttribute, "CUndoAttributeArrayInsertBefore"), m_nIndex(nIndex), m_nCount(nCount)
    {
    }
    void Undo() override { this->RemoveMultiple(m_nIndex, m_nCount); }
    void Redo() override { this->InsertMultipleBefore(m_nIndex, m_nCount); }

private:
    int m_nIndex;
    int m_nCount;
};

// Insertion of one given value. Undo removes by position without comparing the value, so it relies
// on later edits having been undone first.
template <class T>
class CUndoAttributeArrayInsertCopyBefore final : public CUndoAttributeArrayBase<T>
{
public:
    CUndoAttributeArrayInsertCopyBefore(CDmAttribute* pAttribute, int nIndex, const T& value)
        : CUndoAttributeArrayBase<T>(pAttribute, "CUndoAttributeArrayInsertCopyBefore"), m_nIndex(nIndex)
    {
        m_Value.Set(value);
    }
    void Undo() override { this->RemoveMultiple(m_nIndex, 1); }
    void Redo() override { this->InsertBefore(m_nIndex, m_Value.Get()); }

private:
    int m_nIndex;
    CUndoValue<T> m_Value;
};

template <class T>
class CUndoAttributeArrayRemoveElement final : public CUndoAttributeArrayBase<T>
{
public:
    // Covers both removals: the ordinary one, which closes the gap and keeps the order, and the
    // fast one, which fills the gap with the last element.
    CUndoAttributeArrayRemoveElement(CDmAttribute* pAttribute, bool bFastRemove, int nIndex, int nCount)
        : CUndoAttributeArrayBase<T>(pAttribute, "CUndoAttributeArrayRemoveElement"),
          m_bFastRemove(bFastRemove),
          m_nIndex(nIndex),
          m_nCount(nCount)
    {
        m_pRemoved = this->CopyRange(pAttribute, nIndex, nCount);
        // An empty range, or one not wholly inside the array, leaves no copies, and with a count
        // of 0 Undo has nothing to do.
        if (!m_pRemoved)
            m_nCount = 0;
    }
    ~CUndoAttributeArrayRemoveElement() override { delete[] m_pRemoved; }

    void Undo() override
    {
        if (m_nCount < 1)
            return;
        if (!m_bFastRemove)
        {
            // Ascending order restores the old sequence. After B and C were removed from A B C D
            // at index 1, B goes in at 1 and C at 2, in front of D.
            for (int i = 0; i < m_nCount; ++i)
                this->InsertBefore(m_nIndex + i, m_pRemoved[i].Get());
            return;
        }
        CDmAttribute* p = this->FindArray();
        if (!p)
            return;
        // The count after the removal tells the two cases apart. A B C D with index 1 removed fast
        // is A D C, and 1 is below 3, so an element was moved. Had D at index 3 been removed, 3 is
        // not below 3 and appending is enough.
        const int n = this->Count(p);
        if (m_nIndex < n)
        {
            // The fast removal moved the last element into the gap: put it back at the end.
            CUndoValue<T> moved;
            moved.Set(CDmArrayAttributeOp<T>(p).Array()[m_nIndex]);
            this->Set(m_nIndex, m_pRemoved[0].Get());
            this->Append(moved.Get());
        }
        else
        {
            this->Append(m_pRemoved[0].Get());
        }
    }
    void Redo() override
    {
        // The fast form takes a single element, so m_nCount plays no part here.
        if (m_bFastRemove)
            this->FastRemove(m_nIndex);
        else
            this->RemoveMultiple(m_nIndex, m_nCount);
    }

    const char* GetDescriptionText()
    {
        // Each element type has its own buffer, overwritten by the next call for that type.
        static char s_Text[128];
        K_FormatString(s_Text, sizeof(s_Text), "%s (%s) = remove( pos %i, count %i )", this->GetDesc(),
                       g_pDataModel->GetString(this->m_Name), m_nIndex, m_nCount);
        return s_Text;
    }

private:
    bool m_bFastRemove;
    int m_nIndex;
    int m_nCount;
    CUndoValue<T>* m_pRemoved = nullptr;
};

// Replacement of the whole contents. Full copies of the array before and after are kept, so either
// replay can start from an emptied array whatever it holds at the time.
template <class T>
class CUndoAttributeArrayCopyAllElement final : public CUndoAttributeArrayBase<T>
{
public:
    CUndoAttributeArrayCopyAllElement(CDmAttribute* pAttribute, const T* pNewValues, int nNewCount, bool bPurge)
        : CUndoAttributeArrayBase<T>(pAttribute, "CUndoAttributeArrayCopyAllElement"), m_bPurge(bPurge)
    {
        m_pNewValues = this->CopyValues(pNewValues, nNewCount);
        // No new values is a valid case: the count is 0 and the redo just leaves the array empty.
        m_nNewCount = m_pNewValues ? nNewCount : 0;
        CDmArrayAttributeOp<T> op(pAttribute);
        m_pOldValues = this->CopyValues(op.Array().Base(), op.Count());
        // An array that was empty before gives a null copy and a count of 0, so the undo only
        // clears it.
        m_nOldCount = m_pOldValues ? op.Count() : 0;
    }
    ~CUndoAttributeArrayCopyAllElement() override
    {
        delete[] m_pOldValues;
        delete[] m_pNewValues;
    }
    void Undo() override { Rebuild(m_pOldValues, m_nOldCount); }
    void Redo() override
    {
        // The purge, when the recorded edit had one, runs as a further edit after the rebuild.
        Rebuild(m_pNewValues, m_nNewCount);
        if (m_bPurge)
            this->Purge();
    }

private:
    // Clears first, then appends in stored order, which gives the elements their old indices from
    // 0 up. Each append finds the attribute again, so if a callback removes it halfway the
    // remaining values are dropped without effect.
    void Rebuild(const CUndoValue<T>* pValues, int nCount) const
    {
        this->RemoveAll();
        for (int i = 0; i < nCount; ++i)
            this->Append(pValues[i].Get());
    }

    CUndoValue<T>* m_pOldValues = nullptr;
    int m_nOldCount = 0;
    CUndoValue<T>* m_pNewValues = nullptr;
    int m_nNewCount = 0;
    bool m_bPurge;
};

// Plain static functions that the array edits can call through pointers without knowing the record
// classes. Each returns a new record, which its later owner frees through Release.
template <class T>
struct ArrayUndoMakers
{
    static IUndoElement* SetMultiple(CDmAttribute* p, int nIndex, int nCount, const T* pValues)
    {
        return new CUndoArrayAttributeSetMultipleValueElement<T>(p, nIndex, nCount, pValues);
    }
    static IUndoElement* Set(CDmAttribute* p, int nIndex, const T& value)
    {
        return new CUndoArrayAttributeSetValueElement<T>(p, nIndex, value);
    }
    static IUndoElement* InsertCopyBefore(CDmAttribute* p, int nIndex, const T& value)
    {
        return new CUndoAttributeArrayInsertCopyBefore<T>(p, nIndex, value);
    }
    static IUndoElement* InsertBefore(CDmAttribute* p, int nIndex, int nCount)
    {
        return new CUndoAttributeArrayInsertBefore<T>(p, nIndex, nCount);
    }
    // Has to run before the array is changed, as the record copies the old contents from p.
    static IUndoElement* CopyAll(CDmAttribute* p, const T* pNewValues, int nNewCount, bool bPurge)
    {
        return new CUndoAttributeArrayCopyAllElement<T>(p, pNewValues, nNewCount, bPurge);
    }
    static IUndoElement* Remove(CDmAttribute* p, bool bFastRemove, int nIndex, int nCount)
    {
        return new CUndoAttributeArrayRemoveElement<T>(p, bFastRemove, nIndex, nCount);
    }

    static void Install()
    {
        // There is one table per value type. Install only assigns pointers, so running it again
        // would store the same ones.
        DmArrayUndoMakers_t<T>& makers = g_ArrayUndoMakers<T>;
        makers.pfnSetMultiple = &SetMultiple;
        makers.pfnSet = &Set;
        makers.pfnInsertCopyBefore = &InsertCopyBefore;
        makers.pfnInsertBefore = &InsertBefore;
        makers.pfnCopyAll = &CopyAll;
        makers.pfnRemove = &Remove;
    }
};

// Expands to one Install call per listed type, from left to right.
template <class... T>
void InstallAll()
{
    (ArrayUndoMakers<T>::Install(), ...);
}
}  // namespace

void InstallArrayUndoRecords()
{
    // Naming a type here also instantiates its six record classes, which are not visible outside
    // this source. A type left off the list would keep whatever its table held before.
    InstallAll<DmElementHandle_t, int, float, bool, CUtlString, CUtlBinaryBlock, DmeTime_t, Color, Vector2D, Vector,
               Vector4D, QAngle, Quaternion, KMatrix>();
}
