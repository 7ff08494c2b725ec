// Undo records of element creation and destruction, of attribute addition, removal and renaming,
// and of scalar and array attribute values. Records keep element handles and name symbols, never
// pointers into the data model (the attribute-add record owns its attribute only while detached):
// each replay looks element and attribute up again and goes through the public, gated edits.
#pragma once
#include <type_traits>
#include <variant>

#include "datamodel/dmelement.h"
#include "datamodel/undomanager.h"
#include "foundation/utlnametable.h"

// How a record holds one value: element handles keep their element alive, everything else is an
// exact copy with its own storage.
template <class T>
struct CUndoValue
{
    T m_Value{};
    void Set(const T& value) { m_Value = value; }
    const T& Get() const { return m_Value; }
};

template <>
struct CUndoValue<DmElementHandle_t>
{
    CDmStrongElementHandle m_Value;
    void Set(DmElementHandle_t h) { m_Value.Set(h); }
    DmElementHandle_t Get() const { return m_Value.Get(); }
};

// The live element of a handle and its attribute of the symbol's name, or null.
CDmAttribute* FindUndoAttribute(DmElementHandle_t hOwner, DmSymbol_t name);

// Puts the array record makers in place for the array edits; called once by the undo manager.
void InstallArrayUndoRecords();

// Element-level records --------------------------------------------------------------------------

// Creation and destruction hide and show the element by handle; a record released while its element
// is hidden deletes the element for good.
class CUndoElementVisibility : public CUndoElement
{
public:
    CUndoElementVisibility(const char* pDesc) : CUndoElement(pDesc) {}
    ~CUndoElementVisibility() override;
    void SetHandle(DmElementHandle_t h) { m_hElement.Set(h); }
    DmElementHandle_t GetHandle() const { return m_hElement.Get(); }

protected:
    void Hide();
    void Show();

    CDmStrongElementHandle m_hElement;
    bool m_bHidden = false;
};

class CUndoCreateElement final : public CUndoElementVisibility
{
public:
    CUndoCreateElement() : CUndoElementVisibility("CUndoCreateElement") {}
    void Undo() override { Hide(); }
    void Redo() override { Show(); }
};

class CUndoDestroyElement final : public CUndoElementVisibility
{
public:
    explicit CUndoDestroyElement(DmElementHandle_t hElement);
    void Undo() override { Show(); }
    void Redo() override { Hide(); }
};

class CUndoAttributeAdd final : public CUndoElement
{
public:
    CUndoAttributeAdd(CDmElement* pOwner, const char* pName);
    ~CUndoAttributeAdd() override;
    void SetAttribute(CDmAttribute* pAttribute);
    void Undo() override;
    void Redo() override;
    const char* GetDescriptionText();

private:
    void DropReferences(CDmAttribute* pAttribute);
    void RestoreReferences(CDmAttribute* pAttribute);

    DmElementHandle_t m_hOwner;
    CUtlNameId m_Name;
    bool m_bAdded = false;
    // Owned by the record only while detached; found again by name while attached.
    CDmAttribute* m_pDetached = nullptr;
    // The elements the detached attribute refers to, held strongly while it is detached.
    CUndoValue<DmElementHandle_t>* m_pHeld = nullptr;
};

class CUndoAttributeRemove final : public CUndoElement
{
public:
    // Takes over the unlinked attribute, which keeps name, type, value, flags and element type.
    CUndoAttributeRemove(CDmElement* pOwner, CDmAttribute* pAttribute);
    ~CUndoAttributeRemove() override;
    void Undo() override;
    void Redo() override;

private:
    DmElementHandle_t m_hOwner;
    CUtlNameId m_Name;
    DmAttributeTypeId_t m_Type;
    CDmAttribute* m_pKept;
    // The elements the kept attribute refers to, held strongly: the kept attribute itself is no
    // longer listed as their referrer, since its owner may go while the record lives.
    CUndoValue<DmElementHandle_t>* m_pHeld = nullptr;
};

class CUndoAttributeRenameElement final : public CUndoElement
{
public:
    CUndoAttributeRenameElement(CDmAttribute* pAttribute, const char* pNewName);
    void Undo() override;
    void Redo() override;
    const char* GetDescriptionText();

private:
    CUtlNameId m_OldName;
    CUtlNameId m_NewName;
    DmElementHandle_t m_hOwner;
};

// Scalar value records -----------------------------------------------------------------------------

// The value an attribute held before a set, in the attribute's own type: a set may convert between
// int, float, bool and time, or between qangle and quaternion, and undo must give back the bits the
// attribute held, not the converted value.
template <class T>
struct CUndoOldScalar
{
    using Type = CUndoValue<T>;
};
template <class T>
    requires(std::is_same_v<T, int> || std::is_same_v<T, float> || std::is_same_v<T, bool> ||
             std::is_same_v<T, DmeTime_t>)
struct CUndoOldScalar<T>
{
    using Type = std::variant<int, float, bool, DmeTime_t>;
};
template <class T>
    requires(std::is_same_v<T, QAngle> || std::is_same_v<T, Quaternion>)
struct CUndoOldScalar<T>
{
    using Type = std::variant<QAngle, Quaternion>;
};

template <class T>
class CUndoAttributeSetValueElement final : public CUndoElement
{
public:
    CUndoAttributeSetValueElement(CDmAttribute* pAttribute, const T& newValue);
    void Undo() override;
    void Redo() override;
    const char* GetDescriptionText();

private:
    DmSymbol_t m_Name;
    DmElementHandle_t m_hOwner;
    typename CUndoOldScalar<T>::Type m_OldValue;
    CUndoValue<T> m_NewValue;
};
