// The element base class, its factories and the static records through which classes announce them.
#pragma once
#include <cstddef>
#include <new>

#include "datamodel/dmattribute.h"
#include "datamodel/idatamodel.h"
#include "foundation/mempool.h"
#include "foundation/utlstring.h"
#include "foundation/utlvector.h"

class CDmElement;

// One step of a path from an element up to one of its ancestors.
struct ElementPathItem_t
{
    DmElementHandle_t hElement;
    DmAttrHandle_t hAttribute;
    int nIndex;  // -1 for an "element" attribute
};

// Whether a walk in the given mode follows an element-valued attribute.
bool ShouldTraverseAttribute(const CDmAttribute* pAttribute, DmTraversalMode_t mode);

// Declares the identity and memory of an element class: its type symbol, the IsA chain, the
// allocated size and the class's block pool. Put it at the top of every element class.
#define DEFINE_ELEMENT(className, baseClassName)                                                          \
public:                                                                                                   \
    typedef baseClassName BaseClass;                                                                      \
    static DmSymbol_t GetStaticTypeSymbol() { return s_TypeSymbol; }                                      \
    static void SetStaticTypeSymbol(DmSymbol_t sym) { s_TypeSymbol = sym; }                               \
    static bool IsA_Static(DmSymbol_t type)                                                               \
    {                                                                                                     \
        return (type != DM_INVALID_SYMBOL && type == s_TypeSymbol) || BaseClass::IsA_Static(type);        \
    }                                                                                                     \
    static int GetInheritanceDepth_Static(DmSymbol_t type)                                                \
    {                                                                                                     \
        if (type != DM_INVALID_SYMBOL && type == s_TypeSymbol)                                            \
            return 0;                                                                                     \
        const int nDepth = BaseClass::GetInheritanceDepth_Static(type);                                   \
        return nDepth < 0 ? -1 : nDepth + 1;                                                              \
    }                                                                                                     \
    using BaseClass::IsA;                                                                                 \
    bool IsA(DmSymbol_t type) const override { return IsA_Static(type); }                                 \
    int GetInheritanceDepth(DmSymbol_t type) const override { return GetInheritanceDepth_Static(type); }  \
    int AllocatedSize() const override { return int(sizeof(*this)); }                                     \
    static CUtlFixedBlockPool& GetElementPool();                                                          \
    static void* operator new(size_t nSize) noexcept { return GetElementPool().Alloc(unsigned(nSize)); }  \
    static void operator delete(void* p) { GetElementPool().Free(p); }                                    \
                                                                                                          \
protected:                                                                                                \
    className(DmElementHandle_t handle, const char* pElementType, const DmUniqueId_t& id,                 \
              const char* pElementName, DmFileId_t fileid)                                                \
        : baseClassName(handle, pElementType, id, pElementName, fileid)                                   \
    {                                                                                                     \
    }                                                                                                     \
    template <class FactoryElement>                                                                       \
    friend class CDmElementFactory;                                                                       \
                                                                                                          \
private:                                                                                                  \
    static DmSymbol_t s_TypeSymbol;

// Defines the statics of an element class (in one source file): its type symbol and its pool.
#define IMPLEMENT_ELEMENT(className) IMPLEMENT_ELEMENT_POOL(className, #className " pool")

// As IMPLEMENT_ELEMENT with the pool's name given; template instances prefix it with "template <>".
#define IMPLEMENT_ELEMENT_POOL(className, poolName)                                                       \
    DmSymbol_t className::s_TypeSymbol = DM_INVALID_SYMBOL;                                               \
    CUtlFixedBlockPool& className::GetElementPool()                                                       \
    {                                                                                                     \
        static CUtlFixedBlockPool s_Pool(int(sizeof(className)), 1024, CUtlFixedBlockPool::GROW_SLOW,     \
                                         poolName);                                                       \
        return s_Pool;                                                                                    \
    }

class CDmElement
{
public:
    // Identity.
    DmElementHandle_t GetHandle() const { return m_RefRecord.m_hElement; }
    DmSymbol_t GetType() const { return m_Type; }
    const char* GetTypeString() const;
    const char* GetName() const { return m_Name.Get(); }
    const DmUniqueId_t& GetId() const { return m_Id; }
    DmFileId_t GetFileId() const { return m_FileId; }
    void SetName(const char* pName);
    // Only while the data model creates untyped elements.
    void SetType(const char* pType);

    // Raw setters for the data model, which keys and re-keys elements.
    void SetId(const DmUniqueId_t& id) { m_Id = id; }
    void SetHandleValue(DmElementHandle_t h) { m_RefRecord.m_hElement = h; }
    void SetReferenceRecord(const DmElementRefRecord_t& record) { m_RefRecord = record; }
    DmElementRefRecord_t* GetReferenceRecord() { return &m_RefRecord; }
    // Moves the element to another file (counts follow); walks are left to the copy code.
    void SetFileIdValue(DmFileId_t fileid);

    // Virtual hooks.
    virtual void OnAttributeChanged(CDmAttribute*) {}
    virtual void OnAttributeArrayElementAdded(CDmAttribute*, int /*nFirst*/, int /*nLast*/) {}
    virtual void OnAttributeArrayElementRemoved(CDmAttribute*, int /*nFirst*/, int /*nLast*/) {}
    virtual void Resolve() {}
    virtual bool IsA(DmSymbol_t type) const { return IsA_Static(type); }
    virtual int GetInheritanceDepth(DmSymbol_t type) const { return GetInheritanceDepth_Static(type); }
    virtual void OnElementUnserialized() {}
    virtual int AllocatedSize() const { return int(sizeof(*this)); }
    virtual ~CDmElement();
    virtual void OnConstruction() {}
    virtual void OnDestruction() {}

    template <class T>
    bool IsA() const { return IsA(T::GetStaticTypeSymbol()); }

    static DmSymbol_t GetStaticTypeSymbol() { return s_TypeSymbol; }
    static void SetStaticTypeSymbol(DmSymbol_t sym) { s_TypeSymbol = sym; }
    static bool IsA_Static(DmSymbol_t type) { return type == DM_INVALID_SYMBOL || type == s_TypeSymbol; }
    static int GetInheritanceDepth_Static(DmSymbol_t type) { return IsA_Static(type) ? 0 : -1; }
    static CUtlFixedBlockPool& GetElementPool();
    static void* operator new(size_t nSize) noexcept { return GetElementPool().Alloc(unsigned(nSize)); }
    static void operator delete(void* p) { GetElementPool().Free(p); }

    // Attributes. Names match exactly, case included; the newest of two equal names wins.
    CDmAttribute* FindAttribute(const char* pName) const;
    bool HasAttribute(const char* pName, DmAttributeTypeId_t type = AT_UNKNOWN) const;
    CDmAttribute* AddAttribute(const char* pName, DmAttributeTypeId_t type);
    // Null when the name is taken. Binds the attribute to a value member of the element.
    CDmAttribute* AddExternalAttribute(const char* pName, DmAttributeTypeId_t type, void* pMemory);
    // Null when the name is taken by another type.
    CDmAttribute* FindOrAddAttribute(const char* pName, DmAttributeTypeId_t type);
    void RemoveAttribute(const char* pName);
    void RemoveAttributeByPtr(CDmAttribute* pAttribute);
    void RenameAttribute(const char* pOldName, const char* pNewName);
    void DestroyAllAttributes();
    void DetachAttribute(CDmAttribute* pAttribute);
    void ReattachAttribute(CDmAttribute* pAttribute);
    int AttributeCount() const;
    CDmAttribute* FirstAttribute() const { return m_pAttributes; }

    template <class T>
    const T& GetValue(const char* pAttributeName) const;
    template <class T>
    const T& GetValueOrDefault(const char* pAttributeName, const T& defaultValue) const;
    template <class T>
    void SetValue(const char* pAttributeName, const T& value);
    void SetValueFromString(const char* pAttributeName, const char* pValue);

    // State.
    bool IsDirty() const { return (m_nFlags & (FLAG_DIRTY | FLAG_HIDDEN_DIRTY)) != 0; }
    void SetDirty(bool bDirty);
    void EnableChangeCallbacks() { m_nFlags |= FLAG_CALLBACKS; }
    void DisableChangeCallbacks() { m_nFlags &= uint8_t(~FLAG_CALLBACKS); }
    bool AreChangeCallbacksEnabled() const { return (m_nFlags & FLAG_CALLBACKS) != 0; }
    bool IsMarked() const { return (m_nFlags & FLAG_MARKED) != 0; }
    void SetMarked(bool bMarked);
    // Marks everything the element reaches in the mode; cycles end at elements already marked.
    void SetMarkedRecursive(bool bMarked, DmTraversalMode_t mode);
    void ClearChangedFlags();
    void FinishUnserialization();

    // Reference list of the record (the data model applies these wherever the record lies).
    void AddReferencingAttribute(CDmAttribute* pAttribute);
    void RemoveReferencingAttribute(CDmAttribute* pAttribute);

    // Copies. A new element of the same type, name and file with a fresh id, holding copies of the
    // attributes and of the elements reached in the mode; elements with "shared" true are referred
    // to, not copied. Null when the data model refuses the copy.
    CDmElement* Copy(DmTraversalMode_t mode = TD_DEEP) const;
    void CopyAttributesTo(CDmElement* pTarget, DmTraversalMode_t mode = TD_DEEP) const;
    // Moves the element (TD_NONE) or everything it reaches in the mode to another file; with
    // bOnlyIfMatch, elements of other files than this one's stay and are not followed.
    void SetFileId(DmFileId_t fileid, DmTraversalMode_t mode, bool bOnlyIfMatch = false);

    bool FindAncestorPath(DmElementHandle_t hAncestor, CUtlVector<ElementPathItem_t>& path,
                          DmTraversalMode_t mode = TD_ALL);

    // Bytes of the element, its reference record, its attributes and what they reach in the mode;
    // 0 for an element already in the visited set.
    int EstimateMemoryUsage(DmElementIdHash_t& visited, DmTraversalMode_t mode, DmMemoryUsageCounters_t* pCounters);

protected:
    CDmElement(DmElementHandle_t handle, const char* pElementType, const DmUniqueId_t& id, const char* pElementName,
               DmFileId_t fileid);

    template <class T>
    friend class CDmElementFactory;
    friend class CDmElementFactoryDefault;

private:
    enum : uint8_t
    {
        FLAG_DIRTY = 0x01,
        FLAG_CALLBACKS = 0x02,
        FLAG_MARKED = 0x04,
        FLAG_HIDDEN = 0x08,
        // While hidden, the dirty state is kept here and FLAG_DIRTY stays clear: the edit gate's
        // one test of FLAG_DIRTY then sends every edit of a hidden element to its slow path.
        FLAG_HIDDEN_DIRTY = 0x10,
    };

    // Kept by the data model, which hides and shows handles. Read through IsLiveElement.
    bool IsHidden() const { return (m_nFlags & FLAG_HIDDEN) != 0; }
    void SetHidden(bool bHidden);
    friend class CDataModel;
    friend bool IsLiveElement(const CDmElement* pElement);

    CDmAttribute* FindAttributeBySymbol(DmSymbol_t sym) const;
    // Marks the element dirty for an attribute added or removed; false, marking nothing, while it is
    // hidden: the element undo brings back must not have gained or lost one meanwhile.
    bool PrepareToChangeAttributes();
    CDmAttribute* CreateAndLinkAttribute(const char* pName, DmAttributeTypeId_t type, void* pMemory);
    void LinkAttribute(CDmAttribute* pAttribute);
    void BuildAttributeIndex();
    void UnlinkAttribute(CDmAttribute* pAttribute);
    bool IsAttributeLinked(const CDmAttribute* pAttribute) const;
    void DropAttributeIndex();

    // For CDmAttribute::SetName: whether an attribute of the list other than pExcept has the name,
    // and the rename itself, which keeps the name index right.
    bool HasOtherAttributeNamed(DmSymbol_t sym, const CDmAttribute* pExcept) const;
    void RenameAttributeSymbol(CDmAttribute* pAttribute, DmSymbol_t sym);
    friend class CDmAttribute;

    static DmSymbol_t s_TypeSymbol;

    CUtlString m_Name;
    CDmAttribute* m_pNameAttribute;
    CDmAttribute* m_pAttributes;
    DmElementRefRecord_t m_RefRecord;
    DmSymbol_t m_Type;
    uint8_t m_nFlags;
    // Attributes in the list while it has no name index; a marker while it has one, which keeps the
    // count (dmelement.cpp).
    uint8_t m_nAttributeCount;
    DmUniqueId_t m_Id;
    DmFileId_t m_FileId;
};

// The element of a handle when it is live and IsA E; null otherwise.
template <class E>
E* GetElement(DmElementHandle_t hElement)
{
    CDmElement* pElement = g_pDataModel->GetElement(hElement);
    if (!pElement || !pElement->IsA(E::GetStaticTypeSymbol()))
        return nullptr;
    return static_cast<E*>(pElement);
}

// Creates an element of E's type; null when nothing was made or the element made is not an E.
template <class E>
E* CreateElement(const char* pName, DmFileId_t fileid = DMFILEID_INVALID, const DmUniqueId_t* pId = nullptr)
{
    return GetElement<E>(g_pDataModel->CreateElement(E::GetStaticTypeSymbol(), pName, fileid, pId));
}

// Destroys an element and everything it reaches in the mode, children first. Each element is
// visited once, so shared children and cycles are safe.
void DestroyElementRecursive(CDmElement* pElement, DmTraversalMode_t mode);

// Calls OnAttributeChanged (with the changed attribute) on the live owners of the attributes that
// refer to an element.
void InvokeOnAttributeChangedOnReferrers(DmElementHandle_t hElement, CDmAttribute* pChangedAttribute);

// Whether the data model hands the element out (false for null). An element destroyed while undo
// keeps it stays in memory, hidden, with its attributes and the references they make, and its handle
// answers nothing: nothing may read or write it, and walks over referrers pass it over, until an
// undo brings it back.
inline bool IsLiveElement(const CDmElement* pElement)
{
    return pElement && !pElement->IsHidden();
}

template <class E>
E* CDmAttribute::GetValueElement() const
{
    if (GetType() != AT_ELEMENT)
        return nullptr;
    return GetElement<E>(static_cast<const DmElementAttribute_t*>(m_pData)->m_Handle);
}

template <class T>
const T& CDmElement::GetValue(const char* pAttributeName) const
{
    // The type's own default: a handle's is the invalid one, not 0, which names an element.
    static const T s_Default = [] {
        T value{};
        CDmAttributeInfo<T>::SetDefaultValue(value);
        return value;
    }();
    const CDmAttribute* pAttribute = FindAttribute(pAttributeName);
    return pAttribute ? pAttribute->GetValue<T>() : s_Default;
}

template <class T>
const T& CDmElement::GetValueOrDefault(const char* pAttributeName, const T& defaultValue) const
{
    const CDmAttribute* pAttribute = FindAttribute(pAttributeName);
    return pAttribute ? pAttribute->GetValue<T>() : defaultValue;
}

template <class T>
void CDmElement::SetValue(const char* pAttributeName, const T& value)
{
    CDmAttribute* pAttribute = FindOrAddAttribute(pAttributeName, CDmAttributeInfo<T>::ATTRIBUTE_TYPE);
    if (pAttribute)
        pAttribute->SetValue(value);
}

// Factories --------------------------------------------------------------------------------------

// The base class's type symbol; invalid for CDmElement itself and while both are still unset.
template <class T>
DmSymbol_t ParentElementTypeSymbol()
{
    if constexpr (requires { typename T::BaseClass; })
    {
        const DmSymbol_t parent = T::BaseClass::GetStaticTypeSymbol();
        return parent == T::GetStaticTypeSymbol() ? DM_INVALID_SYMBOL : parent;
    }
    else
        return DM_INVALID_SYMBOL;
}

// The factory of one element class. Create uses the factory's own type name, not the one asked for.
template <class T>
class CDmElementFactory : public IDmElementFactoryInternal
{
public:
    explicit CDmElementFactory(const char* pLookupName) : m_pTypeName(pLookupName) {}

    CDmElement* Create(DmElementHandle_t handle, const char* /*pElementType*/, const char* pElementName,
                       DmFileId_t fileid, const DmUniqueId_t& id) override
    {
        return new T(handle, m_pTypeName, id, pElementName, fileid);
    }

    void Destroy(DmElementHandle_t hElement) override
    {
        CDmElement* pElement = g_pDataModel->GetElement(hElement);
        delete pElement;
    }

    void SetElementTypeSymbol(DmSymbol_t sym) override { T::SetStaticTypeSymbol(sym); }
    bool IsAbstract() const override { return false; }
    DmSymbol_t GetElementTypeSymbol() const override { return T::GetStaticTypeSymbol(); }
    DmSymbol_t GetParentElementTypeSymbol() const override { return ParentElementTypeSymbol<T>(); }

private:
    const char* m_pTypeName;
};

// The factory of an abstract element class: it names a type but creates nothing.
template <class T>
class CDmAbstractElementFactory : public IDmElementFactoryInternal
{
public:
    explicit CDmAbstractElementFactory(const char* /*pLookupName*/) {}

    CDmElement* Create(DmElementHandle_t, const char*, const char*, DmFileId_t, const DmUniqueId_t&) override
    {
        return nullptr;
    }
    void Destroy(DmElementHandle_t) override {}
    void SetElementTypeSymbol(DmSymbol_t sym) override { T::SetStaticTypeSymbol(sym); }
    bool IsAbstract() const override { return true; }
    DmSymbol_t GetElementTypeSymbol() const override { return T::GetStaticTypeSymbol(); }
    DmSymbol_t GetParentElementTypeSymbol() const override { return ParentElementTypeSymbol<T>(); }
};

// A static record announcing one element factory. Records of list 1 (bStandard true) are what every
// registration of the system uses.
class CDmFactoryRegistration
{
public:
    CDmFactoryRegistration(const char* pClassName, IDmElementFactoryInternal* pFactory, bool bStandard);

    const char* ClassName() const { return m_pClassName; }
    IDmElementFactoryInternal* Factory() const { return m_pFactory; }
    CDmFactoryRegistration* Next() const { return m_pNext; }

    // Hands every record to the data model; later calls do nothing.
    static void InstallFactories();

private:
    CDmFactoryRegistration* m_pNext;
    IDmElementFactoryInternal* m_pFactory;
    const char* m_pClassName;
};

// Registers the factory of className under lookupName.
#define IMPLEMENT_ELEMENT_FACTORY(lookupName, className)                                         \
    IMPLEMENT_ELEMENT(className)                                                                 \
    static CDmElementFactory<className> g_##lookupName##_Factory(#lookupName);                   \
    static CDmFactoryRegistration g_##lookupName##_Registration(#lookupName, &g_##lookupName##_Factory, true);

// Defines the statics of a library element class and the function through which the class list
// (elements/elementclasses.h) reaches its factory; that call is also what keeps the class in every
// link, where a static registration in a static library would be dropped.
#define IMPLEMENT_LISTED_ELEMENT(lookupName, className)                                             \
    IMPLEMENT_ELEMENT_POOL(className, "C" #lookupName " pool")                                      \
    IMPLEMENT_LISTED_FACTORY(lookupName, CDmElementFactory<className>)

// The factory function alone, for template instances whose statics are defined apart.
#define IMPLEMENT_LISTED_FACTORY(lookupName, factoryType)                                           \
    IDmElementFactoryInternal* lookupName##_Factory()                                               \
    {                                                                                               \
        static factoryType s_Factory(#lookupName);                                                  \
        return &s_Factory;                                                                          \
    }

// Handle holder keeping one strong count on the element's reference record.
class CDmStrongElementHandle
{
public:
    CDmStrongElementHandle() = default;
    explicit CDmStrongElementHandle(DmElementHandle_t h) { Set(h); }
    ~CDmStrongElementHandle();
    CDmStrongElementHandle(const CDmStrongElementHandle&) = delete;
    CDmStrongElementHandle& operator=(const CDmStrongElementHandle&) = delete;

    void Set(DmElementHandle_t h);
    DmElementHandle_t Get() const { return m_Handle; }
    operator DmElementHandle_t() const { return m_Handle; }

private:
    DmElementHandle_t m_Handle = DMELEMENT_HANDLE_INVALID;
};

// Forwards every element handle holder uses to count itself on the element's reference record.
namespace CDmElementHandleBase
{
void AddHandleReference(DmElementHandle_t h, bool bStrong);
void ReleaseHandleReference(DmElementHandle_t h, bool bStrong);
}  // namespace CDmElementHandleBase

// Handle holder keeping one weak count on the element's reference record: it names an element of
// class E without keeping it alive, so Get answers null once the element is gone.
template <class E>
class CDmWeakElementHandle
{
public:
    CDmWeakElementHandle() = default;
    ~CDmWeakElementHandle()
    {
        if (m_Handle != DMELEMENT_HANDLE_INVALID)
            CDmElementHandleBase::ReleaseHandleReference(m_Handle, false);
    }
    CDmWeakElementHandle(const CDmWeakElementHandle&) = delete;
    CDmWeakElementHandle& operator=(const CDmWeakElementHandle&) = delete;

    // Null and elements of other classes store the invalid handle.
    void Set(const CDmElement* pElement)
    {
        const DmElementHandle_t h = pElement ? pElement->GetHandle() : DMELEMENT_HANDLE_INVALID;
        if (h == m_Handle)
            return;
        if (m_Handle != DMELEMENT_HANDLE_INVALID)
            CDmElementHandleBase::ReleaseHandleReference(m_Handle, false);
        m_Handle = pElement && pElement->IsA(E::GetStaticTypeSymbol()) ? h : DMELEMENT_HANDLE_INVALID;
        if (m_Handle != DMELEMENT_HANDLE_INVALID)
            CDmElementHandleBase::AddHandleReference(m_Handle, false);
    }
    DmElementHandle_t GetHandle() const { return m_Handle; }
    E* Get() const { return GetElement<E>(m_Handle); }

private:
    DmElementHandle_t m_Handle = DMELEMENT_HANDLE_INVALID;
};
