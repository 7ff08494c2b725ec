#include "serializers/updaters/dmupdatewalker.h"

#include "foundation/strtools.h"
#include "foundation/utlbuckethash.h"

namespace
{
CDmUpdateSymbol* s_pFirstSymbol = nullptr;

struct Unused_t
{
    DmElementHandle_t m_hElement;
    bool m_bWithReferenced;
};
// What the steps of the walk in progress gave up; null outside a walk.
CUtlVector<Unused_t>* s_pUnused = nullptr;

// Spreads from the elements on the stack over their children: each live child that passes the
// filter and enters the set is added to pAdded (when given) and spread from in turn.
template <class Filter>
void SpreadOver(CUtlVector<DmElementHandle_t>& stack, CElementHandleSet& set, Filter&& filter,
                CUtlVector<DmElementHandle_t>* pAdded = nullptr)
{
    CUtlVector<DmElementHandle_t> children;
    while (!stack.IsEmpty())
    {
        const CDmElement* pElement = GetValidElement(stack.Tail());
        stack.Remove(stack.Count() - 1);
        if (!pElement)
            continue;
        children.RemoveAll();
        AppendChildHandles(pElement, children);
        for (const DmElementHandle_t hChild : children)
        {
            if (GetValidElement(hChild) && filter(hChild) && set.Insert(hChild))
            {
                stack.AddToTail(hChild);
                if (pAdded)
                    pAdded->AddToTail(hChild);
            }
        }
    }
}

// Decides, once the walk is over, which of the elements given up are no longer in use, by what
// reaches them: a step that takes an element out of one place cannot know every other place a file
// puts it, and damaged files put elements anywhere, their own root included. Every path from the
// root to an element runs through the element's ancestors, so the search stays among the elements
// in question and their ancestors, however large the tree.
void DestroyUnused(const CDmElement* pRoot, const CUtlVector<Unused_t>& unused)
{
    if (unused.IsEmpty())
        return;
    // In question: what those given up with what they reference reach, then the others given up.
    CElementHandleSet around;
    CUtlVector<DmElementHandle_t> stack, inQuestion;
    for (const bool bWithReferenced : {true, false})
    {
        for (const Unused_t& u : unused)
        {
            if (u.m_bWithReferenced != bWithReferenced || !GetValidElement(u.m_hElement) ||
                !around.Insert(u.m_hElement))
                continue;
            inQuestion.AddToTail(u.m_hElement);
            if (!bWithReferenced)
                continue;
            stack.AddToTail(u.m_hElement);
            SpreadOver(stack, around, [](DmElementHandle_t) { return true; }, &inQuestion);
        }
    }
    // Around them: their ancestors too.
    stack.AddMultipleToTail(inQuestion.Count(), inQuestion.Base());
    while (!stack.IsEmpty())
    {
        const CDmElement* pElement = GetValidElement(stack.Tail());
        stack.Remove(stack.Count() - 1);
        FindReferrer(pElement, nullptr, [&](const CDmElement* pOwner) {
            if (around.Insert(pOwner->GetHandle()))
                stack.AddToTail(pOwner->GetHandle());
            return false;
        });
    }
    const auto isAround = [&](DmElementHandle_t h) { return around.Contains(h); };
    CElementHandleSet used;
    if (around.Contains(pRoot->GetHandle()))
    {
        used.Insert(pRoot->GetHandle());
        stack.AddToTail(pRoot->GetHandle());
        SpreadOver(stack, used, isAround);
    }
    const auto unusedAround = [&](DmElementHandle_t h) { return around.Contains(h) && !used.Contains(h); };

    // Doomed: what was given up and the root does not reach, with what it alone reaches when asked.
    CElementHandleSet doomed, expanded;
    CUtlVector<DmElementHandle_t> order;
    for (const Unused_t& u : unused)
    {
        if (!GetValidElement(u.m_hElement) || used.Contains(u.m_hElement))
            continue;
        if (doomed.Insert(u.m_hElement))
            order.AddToTail(u.m_hElement);
        if (!u.m_bWithReferenced || !expanded.Insert(u.m_hElement))
            continue;
        CUtlVector<DmElementHandle_t> reached;
        stack.AddToTail(u.m_hElement);
        SpreadOver(stack, expanded, unusedAround, &reached);
        for (const DmElementHandle_t h : reached)
        {
            if (doomed.Insert(h))
                order.AddToTail(h);
        }
    }
    if (order.IsEmpty())
        return;

    // Left behind: the doomed and what they reach outside the root's tree, such as the log between a
    // channel given up alone and its layer. An element outside both still refers where it refers.
    CElementHandleSet behind;
    for (const DmElementHandle_t h : order)
    {
        behind.Insert(h);
        stack.AddToTail(h);
    }
    SpreadOver(stack, behind, unusedAround);
    CElementHandleSet kept;
    for (const DmElementHandle_t h : order)
    {
        const CDmElement* pElement = GetValidElement(h);
        const bool bOutsideRefers = FindReferrer(pElement, nullptr, [&](const CDmElement* pOwner) {
                                        const DmElementHandle_t hOwner = pOwner->GetHandle();
                                        return !used.Contains(hOwner) && !behind.Contains(hOwner);
                                    }) != nullptr;
        if (bOutsideRefers && kept.Insert(h))
            stack.AddToTail(h);
    }
    SpreadOver(stack, kept, [&](DmElementHandle_t h) { return behind.Contains(h); });

    for (const DmElementHandle_t h : order)
    {
        if (!kept.Contains(h))
            g_pDataModel->DestroyElement(h);
    }
}

// One element on the walker's stack: the attribute it is in and, for element arrays, the slot.
// Attributes are named by handle across a child's walk, since the child's step may remove them.
struct WalkFrame_t
{
    DmElementHandle_t m_hElement;
    DmAttrHandle_t m_hAttribute;  // invalid before the first attribute
    int m_nIndex;                 // slot of an element array, -1 for an element attribute
    int m_nCount;                 // slots read once when the array is entered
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

namespace
{
bool WalkTree(DmElementUpdateFn_t pfnUpdate, CDmElement* pRoot, bool bMark)
{
    CUtlVector<WalkFrame_t> stack;
    // Marks, runs the step and pushes the element; false when the step fails.
    auto enter = [&](CDmElement* pElement) {
        if (pElement->IsMarked() == bMark)
            return true;
        pElement->SetMarked(bMark);
        const DmElementHandle_t hElement = pElement->GetHandle();
        if (!pfnUpdate(pElement))
            return false;
        stack.AddToTail(WalkFrame_t{hElement, DMATTRIBUTE_HANDLE_INVALID, -1, 0});
        return true;
    };
    if (!enter(pRoot))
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
            // The child is not stored back: its slot holds it still, unless a step moved something
            // else there, which storing would undo.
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
        if (pAttribute->GetType() == AT_ELEMENT)
            frame.m_nCount = 1;
        // enter may grow the stack: the frame reference is not used after it.
        if (!enter(pNext))
            return false;
    }
    return true;
}
}  // namespace

bool ApplyUpdateToElementTree(DmElementUpdateFn_t pfnUpdate, CDmElement** ppRoot, bool bMark)
{
    if (!pfnUpdate || !ppRoot || !*ppRoot)
        return false;
    CDmUpdateSymbol::RefreshAll();
    CUtlVector<Unused_t> unused;
    CUtlVector<Unused_t>* const pOuterUnused = s_pUnused;
    s_pUnused = &unused;
    const bool bDone = WalkTree(pfnUpdate, *ppRoot, bMark);
    s_pUnused = pOuterUnused;
    if (bDone)
        DestroyUnused(*ppRoot, unused);
    return bDone;
}

void DestroyWhenUnused(const CDmElement* pElement, bool bWithReferenced)
{
    if (pElement && s_pUnused)
        s_pUnused->AddToTail(Unused_t{pElement->GetHandle(), bWithReferenced});
}

int CElementHandleSet::SlotOf(DmElementHandle_t hElement) const
{
    const uint32_t nMask = uint32_t(m_Slots.Count() - 1);
    uint32_t i = HashIntegerKey(hElement) & nMask;
    while (m_Slots[int(i)] != hElement && m_Slots[int(i)] != DMELEMENT_HANDLE_INVALID)
        i = (i + 1) & nMask;
    return int(i);
}

bool CElementHandleSet::Contains(DmElementHandle_t hElement) const
{
    return m_nCount > 0 && hElement != DMELEMENT_HANDLE_INVALID && m_Slots[SlotOf(hElement)] == hElement;
}

bool CElementHandleSet::Insert(DmElementHandle_t hElement)
{
    if (hElement == DMELEMENT_HANDLE_INVALID)
        return false;
    if (2 * (m_nCount + 1) > m_Slots.Count())
    {
        CUtlVector<DmElementHandle_t> old;
        old.Swap(m_Slots);
        const int nSlots = old.Count() ? 2 * old.Count() : 16;
        if (!m_Slots.SetCountUninitialized(nSlots))
        {
            m_Slots.Swap(old);
            return false;
        }
        for (DmElementHandle_t& h : m_Slots)
            h = DMELEMENT_HANDLE_INVALID;
        for (const DmElementHandle_t h : old)
        {
            if (h != DMELEMENT_HANDLE_INVALID)
                m_Slots[SlotOf(h)] = h;
        }
    }
    const int nSlot = SlotOf(hElement);
    if (m_Slots[nSlot] == hElement)
        return false;
    m_Slots[nSlot] = hElement;
    ++m_nCount;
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
    CElementHandleSet visited;
    CUtlVector<DmElementHandle_t> stack;
    CUtlVector<DmElementHandle_t> children;
    if (pRoot)
        stack.AddToTail(pRoot->GetHandle());
    while (!stack.IsEmpty())
    {
        const DmElementHandle_t hElement = stack.Tail();
        stack.Remove(stack.Count() - 1);
        CDmElement* pElement = GetValidElement(hElement);
        if (!pElement || !visited.Insert(hElement))
            continue;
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

void SetElementArrayFrom(CDmAttribute* pArray, int nFrom, const CUtlVector<DmElementHandle_t>& entries)
{
    if (!pArray || pArray->GetType() != AT_ELEMENT_ARRAY)
        return;
    CDmArrayAttributeOp<DmElementHandle_t> op(pArray);
    const int nOld = op.Count() - nFrom;
    if (nOld > entries.Count())
        op.RemoveMultiple(nFrom + entries.Count(), nOld - entries.Count());
    else if (nOld < entries.Count())
        op.InsertMultipleBefore(nFrom + nOld, entries.Count() - nOld);
    if (!entries.IsEmpty())
        op.SetMultiple(nFrom, entries.Count(), entries.Base());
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
    CElementHandleSet listed;
    for (const CDmElement* p : out)
        listed.Insert(p->GetHandle());
    FindReferrer(pElement, pAttributeName, [&](CDmElement* pOwner) {
        if ((!bSameFile || pOwner->GetFileId() == pElement->GetFileId()) && listed.Insert(pOwner->GetHandle()))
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
