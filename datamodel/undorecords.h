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

// An attribute that an undo record keeps out of its element. It is no longer listed as a referrer of
// the elements it refers to (its owner may go while the record lives), so the record holds those
// strongly; its handle stays, hidden, so that what holds the handle finds it again once it is back.
class CHeldAttribute
{
public:
    CHeldAttribute() = default;
    ~CHeldAttribute();
    CHeldAttribute(const CHeldAttribute&) = delete;
    CHeldAttribute& operator=(const CHeldAttribute&) = delete;

    // Takes the attribute over, linked or not; the caller takes it out of its element.
    void Hold(CDmAttribute* pAttribute);
    // Gives the attribute up again: listed as a referrer once more. Its handle is shown by the
    // element that takes it back.
    CDmAttribute* Release();
    CDmAttribute* Get() const { return m_pAttribute; }

private:
    CDmAttribute* m_pAttribute = nullptr;
    CUndoValue<DmElementHandle_t>* m_pHeld = nullptr;
};

class CUndoAttributeAdd final : public CUndoElement
{
public:
    CUndoAttributeAdd(CDmElement* pOwner, const char* pName);
    void SetAttribute(CDmAttribute* pAttribute);
    void Undo() override;
    void Redo() override;
    const char* GetDescriptionText();

private:
    DmElementHandle_t m_hOwner;
    CUtlNameId m_Name;
    bool m_bAdded = false;
    // Held only while detached; found again by name while attached.
    CHeldAttribute m_Detached;
};

class CUndoAttributeRemove final : public CUndoElement
{
public:
    // Takes over the attribute, which the element then unlinks; it keeps name, type, value, flags
    // and element type.
    CUndoAttributeRemove(CDmElement* pOwner, CDmAttribute* pAttribute);
    void Undo() override;
    void Redo() override;

private:
    DmElementHandle_t m_hOwner;
    CUtlNameId m_Name;
    DmAttributeTypeId_t m_Type;
    // Held while removed. An undo puts this very attribute back when the name is free, and a redo
    // takes it out again (it is known by its handle); when the name was taken meanwhile, the undo
    // copies into the attribute found there instead.
    CHeldAttribute m_Kept;
    DmAttrHandle_t m_hKept;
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
