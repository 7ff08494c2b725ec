// The one order every change of an attribute follows. Internal to the data model and its attribute
// types: users change attributes through the typed setters, the array edits and the typed
// references, which all come here.
#pragma once
#include <cstring>
#include <type_traits>

#include "datamodel/datamodel.h"
#include "datamodel/dmattribute.h"
#include "datamodel/idatamodel.h"

// Whether an edit ends with the owner's change callback (FATTRIB_HAS_CALLBACK and callbacks enabled).
enum DmEditOwnerCall_t
{
    EDIT_CALLS_OWNER,
    EDIT_SKIPS_OWNER,
};

// Undo maker of edits that record nothing themselves.
inline IUndoElement* NoUndoRecord()
{
    return nullptr;
}

// Callback into the owner when the attribute carries FATTRIB_HAS_CALLBACK and the owner's change
// callbacks are enabled.
inline bool ShouldCallOwner(const CDmAttribute* pAttribute)
{
    const CDmElement* pOwner = pAttribute->GetOwner();
    return pAttribute->IsFlagSet(FATTRIB_HAS_CALLBACK) && pOwner && pOwner->AreChangeCallbacksEnabled();
}

// The owner's change callback (when asked for and wanted), then the notification bits (when any).
inline void OnEditApplied(CDmAttribute* pAttribute, int nNotifyFlags, DmEditOwnerCall_t ownerCall)
{
    if (ownerCall == EDIT_CALLS_OWNER && ShouldCallOwner(pAttribute))
        pAttribute->GetOwner()->OnAttributeChanged(pAttribute);
    if (nNotifyFlags)
        g_DataModel.NotifyState(nNotifyFlags);
}

// Whether a set would leave the value as it was. Floats compare bit for bit: -0 over 0 is a change
// (a file may hold either), a NaN over the same NaN is none.
template <class T>
inline bool IsSameValue(const T& current, const T& value)
{
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, Vector2D> || std::is_same_v<T, Vector> ||
                  std::is_same_v<T, Vector4D> || std::is_same_v<T, QAngle> || std::is_same_v<T, Quaternion>)
        return std::memcmp(&current, &value, sizeof(T)) == 0;
    else
        return current == value;
}

// Gate, undo record, the change itself (which runs the owner's removal and addition callbacks of
// array edits), the owner's change callback and the notification bits. The caller has checked its
// own preconditions (bounds, unchanged value) first. makeUndo runs only when undo is on for the
// owner; a null record is none. A change that may return false (the reads below) records nothing:
// false means nothing changed, so no callback and no notification follow, while the gate's marks stay.
//
// Edits that leave steps out, each on purpose:
// - renames (CDmAttribute::SetName) skip the owner's change callback;
// - type changes (CDmAttribute::ChangeType) record and announce nothing of their own: the reset and
//   the converted value inside them are edits of their own;
// - array reads from files gate before reading (a refused read consumes nothing): a whole array
//   then changes through SwapArray or CopyArray, an appended value through InsertBefore followed by
//   one more callback and size bit, a value overwritten in place with no undo record.
// Not edits, so not here: OnLoadFinished of the attribute types, which announces a finished load
// without touching the value, and CDmArrayAttributeOp<DmElementHandle_t>::CanSetElement, a test
// that runs the gate for its caller.
template <class MakeUndo, class Change>
bool ApplyEdit(CDmAttribute* pAttribute, int nNotifyFlags, MakeUndo&& makeUndo, Change&& change,
               DmEditOwnerCall_t ownerCall = EDIT_CALLS_OWNER)
{
    if (!pAttribute->PrepareToModify())
        return false;
    if (g_DataModel.IsUndoEnabledForElement(pAttribute->GetOwner()))
        g_pDataModel->AddUndoElement(makeUndo());
    if constexpr (std::is_same_v<decltype(change()), bool>)
    {
        if (!change())
            return false;
    }
    else
    {
        change();
    }
    OnEditApplied(pAttribute, nNotifyFlags, ownerCall);
    return true;
}
