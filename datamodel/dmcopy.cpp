// Copies of element trees and moves of elements between files. Both walks keep their own work lists
// instead of recursing, so a deep chain of elements cannot exhaust the stack, and both remember
// what they have seen, so shared elements and cycles are handled once.
#include "datamodel/datamodel.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "foundation/utlhash.h"
#include "foundation/utlrbtree.h"

namespace
{
// Untyped, the default factory makes plain elements: a copy takes its original's type by name.
DmElementHandle_t CreateCopyElement(const CDmElement* pOriginal)
{
    const DmElementHandle_t hCopy =
        g_DataModel.CreateElement(pOriginal->GetType(), pOriginal->GetName(), pOriginal->GetFileId());
    CDmElement* pCopy = g_DataModel.GetElement(hCopy);
    if (pCopy && pCopy->GetType() != pOriginal->GetType() && g_DataModel.IsCreatingUntypedElements())
        pCopy->SetType(pOriginal->GetTypeString());
    return hCopy;
}

struct CopyPair_t
{
    DmElementHandle_t m_hOriginal;
    DmElementHandle_t m_hCopy;
};

bool CopyPairLess(const CopyPair_t& a, const CopyPair_t& b)
{
    return a.m_hOriginal < b.m_hOriginal;
}

// What one copy walk carries: original -> copy, and the elements whose attributes are still to copy.
class CElementCopier
{
public:
    explicit CElementCopier(DmTraversalMode_t mode) : m_Map(0, 0, &CopyPairLess), m_Mode(mode) {}

    void Run(CDmElement* pFrom, CDmElement* pTo)
    {
        AddPair(pFrom->GetHandle(), pTo->GetHandle());
        m_Pending.AddToTail(CopyPair_t{pFrom->GetHandle(), pTo->GetHandle()});
        while (m_Pending.Count())
        {
            const CopyPair_t pair = m_Pending.Tail();
            m_Pending.Remove(m_Pending.Count() - 1);
            CDmElement* pOriginal = g_pDataModel->GetElement(pair.m_hOriginal);
            CDmElement* pCopy = g_pDataModel->GetElement(pair.m_hCopy);
            if (pOriginal && pCopy)
                CopyAttributes(pOriginal, pCopy);
        }
        FixupCopiedReferences();
        m_Pending.Purge();
    }

private:
    DmElementHandle_t FindCopy(DmElementHandle_t hOriginal) const
    {
        const int i = m_Map.Find(CopyPair_t{hOriginal, DMELEMENT_HANDLE_INVALID});
        return i == m_Map.InvalidIndex() ? DMELEMENT_HANDLE_INVALID : m_Map[i].m_hCopy;
    }

    void AddPair(DmElementHandle_t hOriginal, DmElementHandle_t hCopy) { m_Map.Insert(CopyPair_t{hOriginal, hCopy}); }

    static bool IsShared(const CDmElement* pElement)
    {
        // Read as bool: a "shared" that a text import typed as int (or float) counts too.
        return pElement->GetValue<bool>("shared");
    }

    // A new element like pOriginal (type, name, file, fresh id), queued for its attributes to be
    // copied into it; -1 when the data model refuses it.
    DmElementHandle_t NewCopy(const CDmElement* pOriginal)
    {
        const DmElementHandle_t hCopy = CreateCopyElement(pOriginal);
        if (hCopy != DMELEMENT_HANDLE_INVALID)
            Queue(pOriginal->GetHandle(), hCopy);
        return hCopy;
    }

    void Queue(DmElementHandle_t hOriginal, DmElementHandle_t hCopy)
    {
        AddPair(hOriginal, hCopy);
        m_Pending.AddToTail(CopyPair_t{hOriginal, hCopy});
    }

    // What a copied reference to h becomes, apart from a selected element that is not copied yet.
    // Sets bCopy when the referenced element is to be copied.
    DmElementHandle_t MapReference(DmElementHandle_t h, bool bSelected, bool& bCopy) const
    {
        bCopy = false;
        const CDmElement* pElement = g_pDataModel->GetElement(h);
        if (!pElement)
            return DMELEMENT_HANDLE_INVALID;
        if (IsShared(pElement))
            return h;
        const DmElementHandle_t hCopy = FindCopy(h);
        if (hCopy != DMELEMENT_HANDLE_INVALID)
            return hCopy;
        bCopy = bSelected;
        return h;
    }

    void CopyAttributes(CDmElement* pFrom, CDmElement* pTo)
    {
        // An element copied into itself (a target already referring to the very element copied) has
        // every value already; copying would empty its element arrays before reading them.
        if (pFrom == pTo)
            return;
        for (CDmAttribute* pSource = pFrom->FirstAttribute(); pSource; pSource = pSource->NextAttribute())
        {
            CDmAttribute* pDest = pTo->FindAttribute(pSource->GetName());
            if (!pDest)
            {
                pDest = pTo->AddAttribute(pSource->GetName(), pSource->GetType());
                if (!pDest)
                    continue;
                pDest->ClearFlags();
                pDest->AddFlag(pSource->GetFlags() & ~(FATTRIB_TYPEMASK | FATTRIB_EXTERNAL));
                pDest->SetElementTypeSymbol(pSource->GetElementTypeSymbol());
            }

            const bool bReadOnly = pDest->IsFlagSet(FATTRIB_READONLY);
            pDest->RemoveFlag(FATTRIB_READONLY);
            if (pSource->GetType() == AT_ELEMENT && pDest->GetType() == AT_ELEMENT)
                CopyElementAttribute(pSource, pDest);
            else if (pSource->GetType() == AT_ELEMENT_ARRAY && pDest->GetType() == AT_ELEMENT_ARRAY)
                CopyElementArrayAttribute(pSource, pDest);
            else
                pDest->SetValueFromAttribute(pSource);
            if (bReadOnly)
                pDest->AddFlag(FATTRIB_READONLY);
        }
    }

    void CopyElementAttribute(const CDmAttribute* pSource, CDmAttribute* pDest)
    {
        const DmElementHandle_t h = pSource->GetValue<DmElementHandle_t>();
        bool bCopy;
        const DmElementHandle_t hMapped = MapReference(h, ShouldTraverseAttribute(pSource, m_Mode), bCopy);
        if (!bCopy)
        {
            pDest->SetValue<DmElementHandle_t>(hMapped);
            return;
        }
        const CDmElement* pOriginal = g_pDataModel->GetElement(h);
        const DmElementHandle_t hExisting = pDest->GetValue<DmElementHandle_t>();
        if (g_pDataModel->GetElement(hExisting))
        {
            // The target already refers to an element there: the original is copied into it.
            Queue(h, hExisting);
            return;
        }
        const DmElementHandle_t hCopy = NewCopy(pOriginal);
        // A copy the data model refused leaves the reference to the original.
        pDest->SetValue<DmElementHandle_t>(hCopy != DMELEMENT_HANDLE_INVALID ? hCopy : h);
    }

    void CopyElementArrayAttribute(const CDmAttribute* pSource, CDmAttribute* pDest)
    {
        const CDmElementArrayConstRef<CDmElement> source(pSource);
        CDmElementArrayRef<CDmElement> dest(pDest);
        dest.RemoveAll();
        dest.EnsureCapacity(source.Count());
        const bool bSelected = ShouldTraverseAttribute(pSource, m_Mode);
        for (int i = 0; i < source.Count(); ++i)
        {
            const DmElementHandle_t h = source.GetHandle(i);
            bool bCopy;
            DmElementHandle_t hMapped = MapReference(h, bSelected, bCopy);
            if (bCopy)
            {
                const DmElementHandle_t hCopy = NewCopy(g_pDataModel->GetElement(h));
                if (hCopy != DMELEMENT_HANDLE_INVALID)
                    hMapped = hCopy;
            }
            dest.AddToTail(hMapped);
        }
    }

    // References inside the copies that still point at originals copied later in the walk are
    // redirected to their copies. Only copies are rewritten: elements the copies share with the
    // source tree stay exactly as they were.
    void FixupCopiedReferences()
    {
        for (int i = m_Map.FirstInorder(); i != m_Map.InvalidIndex(); i = m_Map.NextInorder(i))
        {
            CDmElement* pCopy = g_pDataModel->GetElement(m_Map[i].m_hCopy);
            if (!pCopy)
                continue;
            for (CDmAttribute* pAttribute = pCopy->FirstAttribute(); pAttribute; pAttribute = pAttribute->NextAttribute())
                FixupAttribute(pAttribute);
        }
    }

    void FixupAttribute(CDmAttribute* pAttribute)
    {
        if (pAttribute->GetType() != AT_ELEMENT && pAttribute->GetType() != AT_ELEMENT_ARRAY)
            return;
        const bool bReadOnly = pAttribute->IsFlagSet(FATTRIB_READONLY);
        pAttribute->RemoveFlag(FATTRIB_READONLY);
        if (pAttribute->GetType() == AT_ELEMENT)
        {
            const DmElementHandle_t hCopy = FindCopy(pAttribute->GetValue<DmElementHandle_t>());
            if (hCopy != DMELEMENT_HANDLE_INVALID)
                pAttribute->SetValue<DmElementHandle_t>(hCopy);
        }
        else
        {
            CDmElementArrayRef<CDmElement> array(pAttribute);
            for (int i = 0; i < array.Count(); ++i)
            {
                const DmElementHandle_t hCopy = FindCopy(array.GetHandle(i));
                if (hCopy != DMELEMENT_HANDLE_INVALID)
                    array.Set(i, hCopy);
            }
        }
        if (bReadOnly)
            pAttribute->AddFlag(FATTRIB_READONLY);
    }

    CUtlRBTree<CopyPair_t, int> m_Map;
    CUtlVector<CopyPair_t> m_Pending;
    DmTraversalMode_t m_Mode;
};
}  // namespace

CDmElement* CDmElement::Copy(DmTraversalMode_t mode) const
{
    const DmElementHandle_t hCopy = CreateCopyElement(this);
    CDmElement* pCopy = g_pDataModel->GetElement(hCopy);
    if (!pCopy)
        return nullptr;
    CopyAttributesTo(pCopy, mode);
    return pCopy;
}

void CDmElement::CopyAttributesTo(CDmElement* pTarget, DmTraversalMode_t mode) const
{
    if (!pTarget)
        return;
    CUndoSuspendGuard guard;
    CElementCopier copier(mode);
    copier.Run(const_cast<CDmElement*>(this), pTarget);
}

void CDmElement::SetFileId(DmFileId_t fileid, DmTraversalMode_t mode, bool bOnlyIfMatch)
{
    if (mode == TD_NONE)
    {
        SetFileIdValue(fileid);
        return;
    }

    const DmFileId_t reference = GetFileId();
    CUtlMaskedHash visited;
    visited.Init(4096);
    CUtlVector<DmElementHandle_t> pending;
    pending.AddToTail(GetHandle());
    while (pending.Count())
    {
        const DmElementHandle_t h = pending.Tail();
        pending.Remove(pending.Count() - 1);
        CDmElement* pElement = g_pDataModel->GetElement(h);
        if (!pElement || visited.Find(h))
            continue;
        visited.Insert(h, 0);
        if (bOnlyIfMatch && pElement->GetFileId() != reference)
            continue;
        pElement->SetFileIdValue(fileid);

        for (const CDmAttribute* pAttribute = pElement->FirstAttribute(); pAttribute;
             pAttribute = pAttribute->NextAttribute())
        {
            if (!ShouldTraverseAttribute(pAttribute, mode))
                continue;
            if (pAttribute->GetType() == AT_ELEMENT)
            {
                pending.AddToTail(pAttribute->GetValue<DmElementHandle_t>());
            }
            else if (pAttribute->GetType() == AT_ELEMENT_ARRAY)
            {
                const CDmElementArrayConstRef<CDmElement> array(pAttribute);
                for (int i = 0; i < array.Count(); ++i)
                    pending.AddToTail(array.GetHandle(i));
            }
        }
    }
}
