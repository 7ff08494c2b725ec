/*
 * Replays changes to element lifetime, attribute lists and single attribute values. The CreateUndo
 * functions build the records; those for removal, renaming and value changes must be built while
 * the attribute still has its old state, because their constructors read it. Undo and Redo of the
 * attribute records look the owner up by handle and do nothing when it is gone. Addition and
 * removal move ownership of an attribute between its element and a CHeldAttribute, and the move
 * counts only once the element's list confirms it. Element records instead switch the visibility
 * of a handle, and the hidden state decides whether the element dies with the record.
 */
#include "datamodel/undorecords.h"

#include "datamodel/datamodel.h"
#include "datamodel/dmundorecords.h"
#include "foundation/strtools.h"
#include "foundation/utlbuffer.h"
#include "mathlib/valueforms.h"

CDmAttribute* FindUndoAttribute(DmElementHandle_t hOwner, DmSymbol_t name)
{
    CDmElement* pOwner = g_pDataModel->GetElement(hOwner);
    // A record made for an attribute without an owner carries the invalid handle, so its replay
    // ends here.
    if (!pOwner || name == DM_INVALID_SYMBOL)
        return nullptr;
    return pOwner->FindAttribute(g_pDataModel->GetString(name));
}

namespace
{
// Calls f with every element handle an element or element-array attribute holds.
template <class F>
void ForEachHeldHandle(const CDmAttribute* pAttribute, F&& f)
{
    // Attributes of other types hold no handles, so f is not called for them at all. Array entries
    // are passed on as they are, duplicates included.
    if (pAttribute->GetType() == AT_ELEMENT)
    {
        f(static_cast<const DmElementAttribute_t*>(pAttribute->GetValueUntyped())->m_Handle);
    }
    else if (pAttribute->GetType() == AT_ELEMENT_ARRAY)
    {
        const CUtlVector<DmElementHandle_t>& array =
            static_cast<const DmElementArray_t*>(pAttribute->GetValueUntyped())->m_Array;
        for (int i = 0; i < array.Count(); ++i)
            f(array[i]);
    }
}
}  // namespace

// Element visibility ------------------------------------------------------------------------------

CUndoElementVisibility::~CUndoElementVisibility()
{
    // A hidden element can be reached again only through this record, so it goes when the record
    // does. A visible element is left alone.
    if (m_bHidden)
    {
        // The handle is made valid again before the delete, which works by handle. m_hElement
        // itself is destroyed only after this body, so it still holds the element here.
        const DmElementHandle_t h = m_hElement.Get();
        g_DataModel.MarkHandleValid(h);
        g_DataModel.DeleteElement(h, DELETE_DROP);
    }
}

// The flag and the handle state change together; the destructor relies on the flag to tell whether
// the element is hidden.
void CUndoElementVisibility::Hide()
{
    m_bHidden = true;
    g_pDataModel->MarkHandleInvalid(m_hElement.Get());
}

void CUndoElementVisibility::Show()
{
    m_bHidden = false;
    g_pDataModel->MarkHandleValid(m_hElement.Get());
}

CUndoDestroyElement::CUndoDestroyElement(DmElementHandle_t hElement) : CUndoElementVisibility("CUndoDestroyElement")
{
    // The handle has to be set first, because Hide works on m_hElement. The element is therefore
    // hidden as soon as the record exists, not at the first replay.
    m_hElement.Set(hElement);
    Hide();
}

// Held attributes ---------------------------------------------------------------------------------

CHeldAttribute::~CHeldAttribute()
{
    // Non-null means the attribute is still out of its element and owned here, so nobody else will
    // free it. After Release the pointer is null and only the empty handle array is left to
    // delete.
    if (m_pAttribute)
        CDmAttribute::DestroyAttribute(m_pAttribute);
    delete[] m_pHeld;
}

// Expects an empty holder: m_pHeld and m_pAttribute are overwritten without freeing what they
// pointed to.
void CHeldAttribute::Hold(CDmAttribute* pAttribute)
{
    // Counted first to size the array: an element array of 3 entries gives 3 strong handles, a
    // float attribute gives none and leaves m_pHeld null.
    int nHandles = 0;
    ForEachHeldHandle(pAttribute, [&](DmElementHandle_t) { ++nHandles; });
    if (nHandles > 0)
    {
        m_pHeld = new CUndoValue<DmElementHandle_t>[nHandles];
        int i = 0;
        // The strong handles are taken before the references are dropped in the next step. In the
        // other order an element referred to only by this attribute would for a moment be held by
        // nothing.
        ForEachHeldHandle(pAttribute, [&](DmElementHandle_t h) { m_pHeld[i++].Set(h); });
        ForEachHeldHandle(pAttribute, [&](DmElementHandle_t h) { g_DataModel.OnElementReferenceRemoved(h, pAttribute); });
    }
    g_DataModel.SetAttributeHandleReachable(pAttribute->GetHandle(false), false);
    m_pAttribute = pAttribute;
}

CDmAttribute* CHeldAttribute::Release()
{
    CDmAttribute* pAttribute = m_pAttribute;
    // Mirror image of Hold: the references are listed again before the strong handles are deleted,
    // so the elements stay held throughout. With nothing held this returns null.
    if (pAttribute)
        ForEachHeldHandle(pAttribute, [&](DmElementHandle_t h) { g_DataModel.OnElementReferenceAdded(h, pAttribute); });
    delete[] m_pHeld;
    m_pHeld = nullptr;
    m_pAttribute = nullptr;
    return pAttribute;
}

namespace
{
// Walks the owner's list and compares pointers only, so it reads nothing from pAttribute.
bool IsLinked(const CDmElement* pOwner, const CDmAttribute* pAttribute)
{
    for (const CDmAttribute* p = pOwner->FirstAttribute(); p; p = p->NextAttribute())
    {
        if (p == pAttribute)
            return true;
    }
    return false;
}

// Takes a held attribute out of its element again; false, and the attribute stays, when the
// element keeps it.
bool DetachInto(CHeldAttribute& held, CDmElement* pOwner, CDmAttribute* pAttribute)
{
    // Hold comes before the detach, so the referred elements are already held strongly when the
    // attribute leaves its element. Whether the detach happened is then read from the list.
    held.Hold(pAttribute);
    pOwner->DetachAttribute(pAttribute);
    if (!IsLinked(pOwner, pAttribute))
        return true;
    // Owned only when the detach happened; anything else would free an attribute someone else owns.
    g_DataModel.SetAttributeHandleReachable(pAttribute->GetHandle(false), true);
    // Release restores the references but not the visibility of the handle, hence the separate
    // call before it.
    held.Release();
    return false;
}

// Puts a held attribute back into its element; false when the element did not take it.
bool ReattachFrom(CHeldAttribute& held, CDmElement* pOwner)
{
    // Ownership is given up only after the element has linked the attribute. On failure the holder
    // keeps it, and a later replay can try again or the destructor frees it.
    CDmAttribute* pAttribute = held.Get();
    pOwner->ReattachAttribute(pAttribute);
    if (!IsLinked(pOwner, pAttribute))
        return false;
    held.Release();
    return true;
}
}  // namespace

// Attribute addition --------------------------------------------------------------------------------

CUndoAttributeAdd::CUndoAttributeAdd(CDmElement* pOwner, const char* pName)
    : CUndoElement("CUndoAttributeAdd"), m_hOwner(pOwner->GetHandle()), m_Name(pName ? pName : "")
{
}

void CUndoAttributeAdd::SetAttribute(CDmAttribute* pAttribute)
{
    // Only the fact that an attribute was added is kept, not the pointer. If the addition gave
    // null, both Undo and Redo do nothing.
    m_bAdded = pAttribute != nullptr;
}

void CUndoAttributeAdd::Undo()
{
    CDmElement* pOwner = g_pDataModel->GetElement(m_hOwner);
    // An attribute already in m_Detached means this undo has run, and a second Hold would lose the
    // first attribute.
    if (!pOwner || !m_bAdded || m_Detached.Get())
        return;
    // Found by name: the attribute may have been removed and brought back as another record since.
    CDmAttribute* pAttribute = pOwner->FindAttribute(m_Name.String());
    // External attributes are left in place, since holding one would make this record its owner.
    if (!pAttribute || pAttribute->IsFlagSet(FATTRIB_EXTERNAL))
        return;
    DetachInto(m_Detached, pOwner, pAttribute);
}

void CUndoAttributeAdd::Redo()
{
    CDmElement* pOwner = g_pDataModel->GetElement(m_hOwner);
    // A name taken in the meantime wins: the detached attribute stays with the record instead of
    // becoming a second one of that name.
    if (!pOwner || !m_Detached.Get() || pOwner->FindAttribute(m_Name.String()))
        return;
    ReattachFrom(m_Detached, pOwner);
}

const char* CUndoAttributeAdd::GetDescriptionText()
{
    // One static buffer serves all calls, so the text is good only until the next call of this
    // method.
    static char s_Text[128];
    K_FormatString(s_Text, sizeof(s_Text), "%s(%s)", GetDesc(), m_Name.String());
    return s_Text;
}

// Attribute removal ------------------------------------------------------------------------------------

CUndoAttributeRemove::CUndoAttributeRemove(CDmElement* pOwner, CDmAttribute* pAttribute)
    : CUndoElement("CUndoAttributeRemove"),
      m_hOwner(pOwner->GetHandle()),
      m_Name(pAttribute->GetName()),
      m_Type(pAttribute->GetType()),
      m_hKept(pAttribute->GetHandle(true))
{
    // From here the record owns the attribute although the element still links it; the caller must
    // unlink it and not free it. The initializers above have read name, type and handle by then.
    m_Kept.Hold(pAttribute);
}

void CUndoAttributeRemove::Undo()
{
    CDmElement* pOwner = g_pDataModel->GetElement(m_hOwner);
    if (!pOwner || !m_Kept.Get())
        return;
    // The usual case: the name is free and the very same attribute goes back, so its handle and
    // value need no copying. Then m_Kept is empty.
    if (!pOwner->FindAttribute(m_Name.String()) && ReattachFrom(m_Kept, pOwner))
        return;
    // Fallback when the name is taken or the element refused the attribute. m_Kept stays filled,
    // so the redo removes by name and a later undo can still put the original back.
    CDmAttribute* pAttribute = pOwner->FindOrAddAttribute(m_Name.String(), m_Type);
    if (!pAttribute)
        return;
    const CDmAttribute* pKept = m_Kept.Get();
    // The element type first, so the value is checked as it was when it was stored.
    pAttribute->SetElementTypeSymbol(pKept->GetElementTypeSymbol());
    pAttribute->SetValueFromAttribute(pKept);
    // Read-only, don't-save, callback and traversal flags come back; change bits do not.
    pAttribute->AddFlag(pKept->GetFlags() & ~(FATTRIB_TYPEMASK | FATTRIB_EXTERNAL | FATTRIB_DIRTY |
                                              FATTRIB_OPERATOR_DIRTY));
}

void CUndoAttributeRemove::Redo()
{
    CDmElement* pOwner = g_pDataModel->GetElement(m_hOwner);
    if (!pOwner)
        return;
    CDmAttribute* pAttribute = pOwner->FindAttribute(m_Name.String());
    // The kept attribute itself, put back by the undo: held again.
    if (pAttribute && !m_Kept.Get() && pAttribute->GetHandle(false) == m_hKept && DetachInto(m_Kept, pOwner, pAttribute))
        return;
    pOwner->RemoveAttribute(m_Name.String());
}

// Attribute renaming -----------------------------------------------------------------------------------

CUndoAttributeRenameElement::CUndoAttributeRenameElement(CDmAttribute* pAttribute, const char* pNewName)
    : CUndoElement("CUndoAttributeRenameElement"),
      m_OldName(pAttribute->GetName()),
      m_NewName(pNewName ? pNewName : ""),
      m_hOwner(pAttribute->GetOwner() ? pAttribute->GetOwner()->GetHandle() : DMELEMENT_HANDLE_INVALID)
{
}

// Works by names alone, so it renames whatever attribute bears the new name at that moment. Redo
// does the same with the names swapped.
void CUndoAttributeRenameElement::Undo()
{
    if (CDmElement* pOwner = g_pDataModel->GetElement(m_hOwner))
        pOwner->RenameAttribute(m_NewName.String(), m_OldName.String());
}

void CUndoAttributeRenameElement::Redo()
{
    if (CDmElement* pOwner = g_pDataModel->GetElement(m_hOwner))
        pOwner->RenameAttribute(m_OldName.String(), m_NewName.String());
}

const char* CUndoAttributeRenameElement::GetDescriptionText()
{
    static char s_Text[128];
    K_FormatString(s_Text, sizeof(s_Text), "%s (%s -> %s)", GetDesc(), m_OldName.String(), m_NewName.String());
    return s_Text;
}

// The makers the core calls -------------------------------------------------------------------------

IUndoElement* CreateUndoCreateElement()
{
    // The record is made without a handle, which SetUndoCreateElementHandle fills in once the
    // element has one.
    return new CUndoCreateElement();
}

void SetUndoCreateElementHandle(IUndoElement* pRecord, DmElementHandle_t hElement)
{
    // The cast is unchecked: the record must come from CreateUndoCreateElement. Null is accepted,
    // so a caller without a record can call this all the same.
    if (pRecord)
        static_cast<CUndoCreateElement*>(pRecord)->SetHandle(hElement);
}

IUndoElement* CreateUndoDestroyElement(DmElementHandle_t hElement)
{
    // Building this record already hides the element.
    return new CUndoDestroyElement(hElement);
}

IUndoElement* CreateUndoAttributeAdd(CDmElement* pOwner, const char* pName)
{
    return pOwner ? new CUndoAttributeAdd(pOwner, pName) : nullptr;
}

void SetUndoAttributeAddAttribute(IUndoElement* pRecord, CDmAttribute* pAttribute)
{
    // Unchecked cast again, valid only for a record from CreateUndoAttributeAdd.
    if (pRecord)
        static_cast<CUndoAttributeAdd*>(pRecord)->SetAttribute(pAttribute);
}

IUndoElement* CreateUndoAttributeRemove(CDmElement* pOwner, CDmAttribute* pAttribute)
{
    // Building the record takes the attribute over, so a caller that gets one back must go on to
    // unlink the attribute.
    return (pOwner && pAttribute) ? new CUndoAttributeRemove(pOwner, pAttribute) : nullptr;
}

IUndoElement* CreateUndoAttributeRename(CDmAttribute* pAttribute, const char* pNewName)
{
    return pAttribute ? new CUndoAttributeRenameElement(pAttribute, pNewName) : nullptr;
}

// Scalar values ------------------------------------------------------------------------------------------

namespace
{
template <class... U>
void CaptureOldValue(std::variant<U...>& old, const CDmAttribute* pAttribute)
{
    const int type = pAttribute->GetType();
    // The fold stops at the first alternative whose type id equals the attribute's and stores the
    // value in that type. Setting 2.5f on an int attribute holding 7 keeps the int 7 here, not
    // 7.0f. With no match, old keeps what the constructor put there.
    const bool bOwnType = ((type == CDmAttributeInfo<U>::ATTRIBUTE_TYPE ? (old.template emplace<U>(pAttribute->GetValue<U>()), true)
                                                                        : false) ||
                           ...);
    (void)bOwnType;
}

template <class T>
void CaptureOldValue(CUndoValue<T>& old, const CDmAttribute* pAttribute)
{
    if constexpr (std::is_same_v<T, DmElementHandle_t>)
        old.Set(pAttribute->GetValueOrDefault<DmElementHandle_t>(DMELEMENT_HANDLE_INVALID));
    else
        old.Set(pAttribute->GetValue<T>());
}

template <class... U>
void RestoreOldValue(const std::variant<U...>& old, CDmAttribute* pAttribute)
{
    // The visitor calls SetValue with the type the variant holds, so the int 7 of such a record
    // goes back as an int.
    std::visit([pAttribute](const auto& value) { pAttribute->SetValue(value); }, old);
}

template <class T>
void RestoreOldValue(const CUndoValue<T>& old, CDmAttribute* pAttribute)
{
    pAttribute->SetValue<T>(old.Get());
}
}  // namespace

template <class T>
CUndoAttributeSetValueElement<T>::CUndoAttributeSetValueElement(CDmAttribute* pAttribute, const T& newValue)
    : CUndoElement("CUndoAttributeSetValueElement"),
      m_Name(pAttribute->GetNameSymbol()),
      m_hOwner(pAttribute->GetOwner() ? pAttribute->GetOwner()->GetHandle() : DMELEMENT_HANDLE_INVALID)
{
    // Only for types whose old value is a variant, that is int, float, bool, time, QAngle and
    // Quaternion.
    if constexpr (!std::is_same_v<typename CUndoOldScalar<T>::Type, CUndoValue<T>>)
        m_OldValue = pAttribute->GetValue<T>();  // fallback when the attribute is of no convertible type
    CaptureOldValue(m_OldValue, pAttribute);
    m_NewValue.Set(newValue);
}

template <class T>
void CUndoAttributeSetValueElement<T>::Undo()
{
    CDmAttribute* pAttribute = FindUndoAttribute(m_hOwner, m_Name);
    // An attribute that became read-only after the edit is left as it is; Redo applies the same
    // test.
    if (pAttribute && !pAttribute->IsFlagSet(FATTRIB_READONLY))
        RestoreOldValue(m_OldValue, pAttribute);
}

template <class T>
void CUndoAttributeSetValueElement<T>::Redo()
{
    CDmAttribute* pAttribute = FindUndoAttribute(m_hOwner, m_Name);
    // The new value is kept in the type of the set, not of the attribute, so a redo goes through
    // the same conversion as the first edit.
    if (pAttribute && !pAttribute->IsFlagSet(FATTRIB_READONLY))
        pAttribute->SetValue<T>(m_NewValue.Get());
}

// Shows the new value. Element handles, element attributes and attributes that are gone have none
// written and appear as a pair of quotes.
template <class T>
const char* CUndoAttributeSetValueElement<T>::GetDescriptionText()
{
    static char s_Text[128];
    CUtlByteBuffer buf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    if constexpr (!std::is_same_v<T, DmElementHandle_t>)
    {
        const CDmAttribute* pAttribute = FindUndoAttribute(m_hOwner, m_Name);
        if (pAttribute && pAttribute->GetType() != AT_ELEMENT)
            WriteValue<T>(buf, m_NewValue.Get());
    }
    // Ends the text, which also makes it a valid empty string when nothing was written above.
    buf.PutChar(0);
    const char* pValue = static_cast<const char*>(buf.Base());
    K_FormatString(s_Text, sizeof(s_Text), "%s(%s) = %s", GetDesc(), g_pDataModel->GetString(m_Name),
                   (pValue && *pValue) ? pValue : "\"\"");
    return s_Text;
}

template <class T>
IUndoElement* CreateUndoAttributeSetValue(CDmAttribute* pAttribute, const T& value)
{
    return pAttribute ? new CUndoAttributeSetValueElement<T>(pAttribute, value) : nullptr;
}

// The template bodies exist only in this source, so each value type used elsewhere needs a line
// below; a missing one shows up as a link error.
#define INSTANTIATE_SCALAR_UNDO(T)                     \
    template class CUndoAttributeSetValueElement<T>; \
    template IUndoElement* CreateUndoAttributeSetValue<T>(CDmAttribute * pAttribute, const T& value);

INSTANTIATE_SCALAR_UNDO(DmElementHandle_t)
INSTANTIATE_SCALAR_UNDO(int)
INSTANTIATE_SCALAR_UNDO(float)
INSTANTIATE_SCALAR_UNDO(bool)
INSTANTIATE_SCALAR_UNDO(CUtlString)
INSTANTIATE_SCALAR_UNDO(CUtlBinaryBlock)
INSTANTIATE_SCALAR_UNDO(DmeTime_t)
INSTANTIATE_SCALAR_UNDO(Color)
INSTANTIATE_SCALAR_UNDO(Vector2D)
INSTANTIATE_SCALAR_UNDO(Vector)
INSTANTIATE_SCALAR_UNDO(Vector4D)
INSTANTIATE_SCALAR_UNDO(QAngle)
INSTANTIATE_SCALAR_UNDO(Quaternion)
INSTANTIATE_SCALAR_UNDO(KMatrix)
#undef INSTANTIATE_SCALAR_UNDO
