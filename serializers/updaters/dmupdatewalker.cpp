#include "serializers/updaters/dmupdatewalker.h"

#include "foundation/strtools.h"
#include "foundation/utlhash.h"

namespace
{
CDmUpdateSymbol* s_pFirstSymbol = nullptr;

// One element on the walker's stack: the attribute it is in and, for element arrays, the slot.
// Attributes are named by handle across a child's walk, since the child's step may remove them.
struct WalkFrame_t
{
    DmElementHandle_t m_hElement;
    DmAttrHandle_t m_hAttribute;  // invalid before the first attribute
    int m_nIndex;                 // slot of an element array, -1 for an element attribute
    int m_nCount;                 // slots read once when the array is entered
    DmElementHandle_t m_hChild;   // the child whose walk just ended, to store back
};

CDmAttribute* AttributeOfFrame(const WalkFrame_t& frame, const CDmElement* pOwner)
{
    CDmAttribute* pAttribute = g_pDataModel->GetAttribute(frame.m_hAttribute);
    return pAttribute && pAttribute->GetOwner() == pOwner ? pAttribute : nullptr;
}
}  // namespace

CDmUpdateSymbol::CDmUpdateSymbol(const char* pName) : m_pName(pName), m_pNext(s_pFirstSymbol)
{
    s_pFirstSymbol = this;
}

DmSymbol_t CDmUpdateSymbol::Get() const
{
    if (m_Symbol == DM_INVALID_SYMBOL)
        m_Symbol = g_pDataModel->GetSymbol(m_pName);
    return m_Symbol;
}

void CDmUpdateSymbol::RefreshAll()
{
    for (CDmUpdateSymbol* p = s_pFirstSymbol; p; p = p->m_pNext)
        p->m_Symbol = DM_INVALID_SYMBOL;
}

bool ApplyUpdateToElementTree(DmElementUpdateFn_t pfnUpdate, CDmElement** ppRoot, bool bMark)
{
    if (!pfnUpdate || !ppRoot || !*ppRoot)
        return false;
    CDmUpdateSymbol::RefreshAll();

    CUtlVector<WalkFrame_t> stack;
    // Marks, runs the step and pushes the element; false when the step fails.
    auto enter = [&](CDmElement* pElement) {
        if (pElement->IsMarked() == bMark)
            return true;
        pElement->SetMarked(bMark);
        const DmElementHandle_t hElement = pElement->GetHandle();
        if (!pfnUpdate(pElement))
            return false;
        // The step may have destroyed the element itself: then there is nothing to walk.
        if (GetValidElement(hElement))
            stack.AddToTail(WalkFrame_t{hElement, DMATTRIBUTE_HANDLE_INVALID, -1, 0, DMELEMENT_HANDLE_INVALID});
        return true;
    };
    if (!enter(*ppRoot))
        return false;

    while (!stack.IsEmpty())
    {
        WalkFrame_t& frame = stack.Tail();
        CDmElement* pElement = GetValidElement(frame.m_hElement);
        if (!pElement)
        {
            stack.Remove(stack.Count() - 1);
            continue;
        }

        CDmAttribute* pAttribute;
        if (frame.m_hAttribute == DMATTRIBUTE_HANDLE_INVALID)
        {
            // Read after the step ran: attributes it added are walked, removed ones are not.
            pAttribute = pElement->FirstAttribute();
        }
        else
        {
            pAttribute = AttributeOfFrame(frame, pElement);
            if (!pAttribute)
            {
                // A child's step removed the attribute the walk was in: its successors are unknown.
                stack.Remove(stack.Count() - 1);
                continue;
            }
            CDmElement* pChild = GetValidElement(frame.m_hChild);
            if (pChild && pAttribute->GetType() == AT_ELEMENT)
            {
                pAttribute->SetValue<DmElementHandle_t>(pChild->GetHandle());
            }
            else if (pChild && pAttribute->GetType() == AT_ELEMENT_ARRAY)
            {
                // Only a slot the child's walk changed is written: an unchanged one stays clean.
                CDmElementArrayRef<> array(pAttribute);
                if (frame.m_nIndex < array.Count() && array.GetHandle(frame.m_nIndex) != pChild->GetHandle())
                    array.Set(frame.m_nIndex, pChild->GetHandle());
            }
            frame.m_hChild = DMELEMENT_HANDLE_INVALID;
            if (pAttribute->GetType() == AT_ELEMENT_ARRAY && frame.m_nIndex + 1 < frame.m_nCount)
            {
                ++frame.m_nIndex;
            }
            else
            {
                pAttribute = pAttribute->NextAttribute();
                frame.m_nIndex = -1;
            }
        }

        // Find the next child of this element, or finish it.
        CDmElement* pNext = nullptr;
        for (; pAttribute; pAttribute = pAttribute->NextAttribute(), frame.m_nIndex = -1)
        {
            if (pAttribute->GetType() == AT_ELEMENT)
            {
                if (frame.m_nIndex < 0)
                    pNext = GetValidElement(pAttribute->GetValue<DmElementHandle_t>());
                frame.m_nIndex = 0;
            }
            else if (pAttribute->GetType() == AT_ELEMENT_ARRAY)
            {
                CDmElementArrayConstRef<> array(pAttribute);
                if (frame.m_nIndex < 0)
                {
                    frame.m_nIndex = 0;
                    frame.m_nCount = array.Count();
                }
                for (; frame.m_nIndex < frame.m_nCount && frame.m_nIndex < array.Count(); ++frame.m_nIndex)
                {
                    pNext = GetValidElement(array.GetHandle(frame.m_nIndex));
                    if (pNext)
                        break;
                }
            }
            if (pNext)
                break;
        }
        if (!pNext)
        {
            stack.Remove(stack.Count() - 1);
            continue;
        }

        frame.m_hAttribute = pAttribute->GetHandle(true);
        frame.m_hChild = pNext->GetHandle();
        if (pAttribute->GetType() == AT_ELEMENT)
            frame.m_nCount = 1;
        // enter may grow the stack: the frame reference is not used after it.
        if (!enter(pNext))
            return false;
    }
    return true;
}

void AppendChildHandles(const CDmElement* pElement, CUtlVector<DmElementHandle_t>& out)
{
    for (const CDmAttribute* p = pElement->FirstAttribute(); p; p = p->NextAttribute())
    {
        if (p->GetType() == AT_ELEMENT)
        {
            out.AddToTail(p->GetValue<DmElementHandle_t>());
        }
        else if (p->GetType() == AT_ELEMENT_ARRAY)
        {
            CDmElementArrayConstRef<> array(p);
            for (int i = 0; i < array.Count(); ++i)
                out.AddToTail(array.GetHandle(i));
        }
    }
}

void CollectReachableElements(CDmElement* pRoot, CUtlVector<CDmElement*>& out, void (*pfnFix)(CDmElement*))
{
    CUtlMaskedHash visited;
    visited.Init(1024);
    CUtlVector<DmElementHandle_t> stack;
    CUtlVector<DmElementHandle_t> children;
    if (pRoot)
        stack.AddToTail(pRoot->GetHandle());
    while (!stack.IsEmpty())
    {
        const DmElementHandle_t hElement = stack.Tail();
        stack.Remove(stack.Count() - 1);
        CDmElement* pElement = GetValidElement(hElement);
        if (!pElement || visited.Find(hElement))
            continue;
        visited.Insert(hElement, 0);
        out.AddToTail(pElement);
        if (pfnFix)
            pfnFix(pElement);
        children.RemoveAll();
        AppendChildHandles(pElement, children);
        for (int i = children.Count() - 1; i >= 0; --i)
            stack.AddToTail(children[i]);
    }
}

void ClearMarksOfTree(CDmElement* pRoot)
{
    CUtlVector<CDmElement*> elements;
    CollectReachableElements(pRoot, elements);
    for (CDmElement* pElement : elements)
        pElement->SetMarked(false);
}

void CollectAncestors(const CDmElement* pElement, CUtlMaskedHash& ancestors, const CUtlMaskedHash* pSkip)
{
    ancestors.Insert(pElement->GetHandle(), 0);
    CUtlVector<const CDmElement*> stack;
    stack.AddToTail(pElement);
    while (!stack.IsEmpty())
    {
        const CDmElement* pCurrent = stack.Tail();
        stack.Remove(stack.Count() - 1);
        FindReferrer(pCurrent, nullptr, [&](CDmElement* pOwner) {
            const DmElementHandle_t hOwner = pOwner->GetHandle();
            if (!ancestors.Find(hOwner) && !(pSkip && pSkip->Find(hOwner)))
            {
                ancestors.Insert(hOwner, 0);
                stack.AddToTail(pOwner);
            }
            return false;
        });
    }
}

CDmElement* GetValidElement(DmElementHandle_t hElement)
{
    return hElement == DMELEMENT_HANDLE_INVALID ? nullptr : g_pDataModel->GetElement(hElement);
}

CDmElement* GetElementValue(const CDmElement* pElement, const char* pName)
{
    const CDmAttribute* pAttribute = FindAttributeOfType(pElement, pName, AT_ELEMENT);
    return pAttribute ? GetValidElement(pAttribute->GetValue<DmElementHandle_t>()) : nullptr;
}

CDmAttribute* FindAttributeOfType(const CDmElement* pElement, const char* pName, DmAttributeTypeId_t type)
{
    CDmAttribute* pAttribute = pElement ? pElement->FindAttribute(pName) : nullptr;
    return pAttribute && pAttribute->GetType() == type ? pAttribute : nullptr;
}

Quaternion GetQuaternionValue(const CDmElement* pElement, const char* pName)
{
    const CDmAttribute* pAttribute = pElement->FindAttribute(pName);
    return pAttribute ? pAttribute->GetValue<Quaternion>() : Quaternion(0, 0, 0, 1);
}

bool HasAnyAttribute(const CDmElement* pElement, std::initializer_list<const char*> names)
{
    for (const char* pName : names)
    {
        if (pElement->FindAttribute(pName))
            return true;
    }
    return false;
}

bool ReadBool(const CDmElement* pElement, const char* pName)
{
    const CDmAttribute* pAttribute = pElement->FindAttribute(pName);
    if (!pAttribute)
        return false;
    switch (pAttribute->GetType())
    {
    case AT_BOOL:
    case AT_INT:
    case AT_FLOAT:
    case AT_TIME:
        return pAttribute->GetValue<bool>();
    default:
        return false;
    }
}

CDmAttribute* FindOrAddTyped(CDmElement* pElement, const char* pName, DmAttributeTypeId_t type)
{
    CDmAttribute* pAttribute = pElement->FindAttribute(pName);
    return pAttribute ? pAttribute : pElement->AddAttribute(pName, type);
}

void SetElementValue(CDmElement* pElement, const char* pName, const CDmElement* pValue)
{
    CDmAttribute* pAttribute = FindOrAddTyped(pElement, pName, AT_ELEMENT);
    if (pAttribute && pAttribute->GetType() == AT_ELEMENT)
        pAttribute->SetValue<DmElementHandle_t>(pValue ? pValue->GetHandle() : DMELEMENT_HANDLE_INVALID);
}

void SetStringValue(CDmElement* pElement, const char* pName, const char* pValue)
{
    CDmAttribute* pAttribute = FindOrAddTyped(pElement, pName, AT_STRING);
    if (pAttribute && pAttribute->GetType() == AT_STRING)
        pAttribute->SetValue<CUtlString>(CUtlString(pValue ? pValue : ""));
}

CDmElementArrayRef<> FindOrAddAnyElementArray(CDmElement* pElement, const char* pName)
{
    CDmAttribute* pAttribute = pElement->FindAttribute(pName);
    if (!pAttribute)
    {
        pAttribute = pElement->AddAttribute(pName, AT_ELEMENT_ARRAY);
        if (pAttribute)
            pAttribute->SetElementTypeSymbol(g_pDataModel->GetSymbol("DmElement"));
    }
    return CDmElementArrayRef<>(pAttribute);
}

void ChangeAttributeType(CDmElement* pElement, const char* pName, DmAttributeTypeId_t type)
{
    if (CDmAttribute* pAttribute = pElement->FindAttribute(pName))
        pAttribute->ChangeType(type);
}

CDmElement* FindChannelForAttribute(const CDmElement* pElement, const char* pAttributeName, bool bFromSide)
{
    static CDmUpdateSymbol s_Channel("DmeChannel");
    const char* pNameAttribute = bFromSide ? "fromAttribute" : "toAttribute";
    return FindReferrer(pElement, bFromSide ? "fromElement" : "toElement", [&](const CDmElement* pOwner) {
        const CDmAttribute* pName = FindAttributeOfType(pOwner, pNameAttribute, AT_STRING);
        return s_Channel.IsTypeOf(pOwner) && pName &&
               K_CompareStrings(pName->GetValue<CUtlString>().Get(), pAttributeName) == 0;
    });
}

CDmElement* GetSingleLogLayer(const CDmElement* pChannel)
{
    const CDmElement* pLog = pChannel ? GetElementValue(pChannel, "log") : nullptr;
    CDmElementArrayConstRef<> layers(pLog ? pLog->FindAttribute("layers") : nullptr);
    return layers.Count() == 1 ? GetValidElement(layers.GetHandle(0)) : nullptr;
}

bool FindReferringElements(CUtlVector<CDmElement*>& out, const CDmElement* pElement, const char* pAttributeName,
                           bool bSameFile)
{
    FindReferrer(pElement, pAttributeName, [&](CDmElement* pOwner) {
        if ((!bSameFile || pOwner->GetFileId() == pElement->GetFileId()) && !out.HasElement(pOwner))
            out.AddToTail(pOwner);
        return false;
    });
    return !out.IsEmpty();
}

CDmElement* FindReferringElement(const CDmElement* pElement, const char* pAttributeName, bool bSameFile)
{
    return FindReferrer(pElement, pAttributeName, [&](const CDmElement* pOwner) {
        return !bSameFile || pOwner->GetFileId() == pElement->GetFileId();
    });
}

CDmElement* FindElementByName(const CDmElementArrayConstRef<>& array, const char* pName, int& nIndex)
{
    for (int i = 0; i < array.Count(); ++i)
    {
        CDmElement* pEntry = GetValidElement(array.GetHandle(i));
        if (pEntry && K_CompareStringsNoCase(pEntry->GetName(), pName) == 0)
        {
            nIndex = i;
            return pEntry;
        }
    }
    nIndex = -1;
    return nullptr;
}

CDmElement* CreateUpdateElement(const char* pType, const char* pName, DmFileId_t fileid)
{
    CDmElement* pElement = GetValidElement(g_pDataModel->CreateElement(pType, pName, fileid));
    // Untyped, every element comes out plain; it takes the type by name, as the readers give it.
    if (pElement && K_CompareStrings(pElement->GetTypeString(), pType) != 0)
        pElement->SetType(pType);
    return pElement;
}

CDmElement* CreateMarkedElement(const char* pType, const char* pName, DmFileId_t fileid, bool bMark)
{
    CDmElement* pElement = CreateUpdateElement(pType, pName, fileid);
    if (pElement)
        pElement->SetMarked(bMark);
    return pElement;
}
