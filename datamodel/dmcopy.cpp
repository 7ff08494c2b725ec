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

bool HandleLess(const DmElementHandle_t& a, const DmElementHandle_t& b)
{
    return a < b;
}

// What one copy walk carries: original -> copy, and a stack of the elements being filled. The walk
// is depth first, as a recursive copy would be: an element's new copy is filled, down to the bottom
// of its tree, before the next attribute of the element that refers to it. So the map holds exactly
// the elements met earlier in that order when a later reference is looked up, and a reference the
// target already holds only receives the original it would receive in that order.
class CElementCopier
{
public:
    explicit CElementCopier(DmTraversalMode_t mode)
        : m_Map(0, 0, &CopyPairLess), m_Filled(0, 0, &HandleLess), m_Mode(mode)
    {
    }

    void Run(CDmElement* pFrom, CDmElement* pTo)
    {
        Enter(pFrom->GetHandle(), pTo->GetHandle());
        while (m_Stack.Count())
            Step();
        FixupCopiedReferences();
        m_Stack.Purge();
    }

private:
    // One element being filled: the source attribute in hand (null once all are copied), and while
    // an element array is being filled, its destination and the next source slot.
    struct Frame_t
    {
        DmElementHandle_t m_hFrom;
        DmElementHandle_t m_hTo;
        CDmAttribute* m_pSource;
        CDmAttribute* m_pArray;
        int m_nNextSlot;
        bool m_bReadOnly;
    };

    DmElementHandle_t FindCopy(DmElementHandle_t hOriginal) const
    {
        const int i = m_Map.Find(CopyPair_t{hOriginal, DMELEMENT_HANDLE_INVALID});
        return i == m_Map.InvalidIndex() ? DMELEMENT_HANDLE_INVALID : m_Map[i].m_hCopy;
    }

    // hOriginal's attributes are to be copied into hCopy before anything else goes on.
    void Enter(DmElementHandle_t hOriginal, DmElementHandle_t hCopy)
    {
        m_Map.Insert(CopyPair_t{hOriginal, hCopy});
        if (m_Filled.Find(hCopy) == m_Filled.InvalidIndex())
            m_Filled.Insert(hCopy);
        const CDmElement* pFrom = g_pDataModel->GetElement(hOriginal);
        const CDmElement* pTo = g_pDataModel->GetElement(hCopy);
        // An element copied into itself (a target already referring to the very element copied) has
        // every value already; copying would empty its element arrays before reading them.
        if (!pFrom || !pTo || pFrom == pTo)
            return;
        m_Stack.AddToTail(Frame_t{hOriginal, hCopy, pFrom->FirstAttribute(), nullptr, 0, false});
    }

    static bool IsShared(const CDmElement* pElement)
    {
        // Read as bool: a "shared" that a text import typed as int (or float) counts too.
        return pElement->GetValue<bool>("shared");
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
        // An element this walk fills is never copied itself: a target inside the tree copied (an
        // element copied into its own child) would otherwise be met again, already filled, and copy
        // its own copies without end.
        bCopy = bSelected && m_Filled.Find(h) == m_Filled.InvalidIndex();
        return h;
    }

    static void RestoreReadOnly(CDmAttribute* pDest, bool bReadOnly)
    {
        if (bReadOnly)
            pDest->AddFlag(FATTRIB_READONLY);
    }

    // Copies one attribute of the top frame's element, or the next part of an element array.
    // Whenever an element is to be filled, it is entered last, so it is filled next.
    void Step()
    {
        Frame_t& frame = m_Stack.Tail();
        if (!frame.m_pSource || !g_pDataModel->GetElement(frame.m_hFrom) || !g_pDataModel->GetElement(frame.m_hTo))
        {
            m_Stack.Remove(m_Stack.Count() - 1);
            return;
        }
        if (frame.m_pArray)
        {
            ContinueElementArray(frame);
            return;
        }

        const CDmAttribute* pSource = frame.m_pSource;
        CDmElement* pTo = g_pDataModel->GetElement(frame.m_hTo);
        CDmAttribute* pDest = pTo->FindAttribute(pSource->GetName());
        if (!pDest)
        {
            pDest = pTo->AddAttribute(pSource->GetName(), pSource->GetType());
            if (!pDest)
            {
                frame.m_pSource = frame.m_pSource->NextAttribute();
                return;
            }
            pDest->ClearFlags();
            pDest->AddFlag(pSource->GetFlags() & ~(FATTRIB_TYPEMASK | FATTRIB_EXTERNAL));
            // Kept, not left "any": the copy accepts the same elements as its source, and a saved
            // and reloaded copy reads back as its source does.
            pDest->SetElementTypeSymbol(pSource->GetElementTypeSymbol());
        }

        frame.m_bReadOnly = pDest->IsFlagSet(FATTRIB_READONLY);
        pDest->RemoveFlag(FATTRIB_READONLY);
        if (pSource->GetType() == AT_ELEMENT_ARRAY && pDest->GetType() == AT_ELEMENT_ARRAY)
        {
            CDmElementArrayRef<CDmElement> dest(pDest);
            dest.RemoveAll();
            dest.EnsureCapacity(CDmElementArrayConstRef<CDmElement>(pSource).Count());
            frame.m_pArray = pDest;
            frame.m_nNextSlot = 0;
            ContinueElementArray(frame);
            return;
        }

        CopyPair_t enter{DMELEMENT_HANDLE_INVALID, DMELEMENT_HANDLE_INVALID};
        if (pSource->GetType() == AT_ELEMENT && pDest->GetType() == AT_ELEMENT)
            enter = CopyElementAttribute(pSource, pDest);
        else
            pDest->SetValueFromAttribute(pSource);
        RestoreReadOnly(pDest, frame.m_bReadOnly);
        frame.m_pSource = frame.m_pSource->NextAttribute();
        if (enter.m_hCopy != DMELEMENT_HANDLE_INVALID)
            Enter(enter.m_hOriginal, enter.m_hCopy);
    }

    // Sets D from S; answers the pair (original, element to fill) when an element is to be copied.
    CopyPair_t CopyElementAttribute(const CDmAttribute* pSource, CDmAttribute* pDest)
    {
        const DmElementHandle_t h = pSource->GetValue<DmElementHandle_t>();
        bool bCopy;
        const DmElementHandle_t hMapped = MapReference(h, ShouldTraverseAttribute(pSource, m_Mode), bCopy);
        if (!bCopy)
        {
            pDest->SetValue<DmElementHandle_t>(hMapped);
            return CopyPair_t{DMELEMENT_HANDLE_INVALID, DMELEMENT_HANDLE_INVALID};
        }
        // The target already refers to an element there: the original is copied into it, unless the
        // walk fills that element from another original already (two references of the target to one
        // element, a copy whose construction refers back to itself): two originals would merge into
        // one copy.
        const DmElementHandle_t hExisting = pDest->GetValue<DmElementHandle_t>();
        if (g_pDataModel->GetElement(hExisting) && m_Filled.Find(hExisting) == m_Filled.InvalidIndex())
            return CopyPair_t{h, hExisting};
        const DmElementHandle_t hCopy = CreateCopyElement(g_pDataModel->GetElement(h));
        // A copy the data model refused leaves the reference to the original.
        pDest->SetValue<DmElementHandle_t>(hCopy != DMELEMENT_HANDLE_INVALID ? hCopy : h);
        return CopyPair_t{h, hCopy};
    }

    // Appends the source's slots to the array of the top frame until one needs a new copy, which is
    // appended first and then filled before the remaining slots.
    void ContinueElementArray(Frame_t& frame)
    {
        const CDmElementArrayConstRef<CDmElement> source(frame.m_pSource);
        CDmElementArrayRef<CDmElement> dest(frame.m_pArray);
        frame.m_pArray->RemoveFlag(FATTRIB_READONLY);
        const bool bSelected = ShouldTraverseAttribute(frame.m_pSource, m_Mode);
        while (frame.m_nNextSlot < source.Count())
        {
            const DmElementHandle_t h = source.GetHandle(frame.m_nNextSlot++);
            bool bCopy;
            const DmElementHandle_t hMapped = MapReference(h, bSelected, bCopy);
            const DmElementHandle_t hCopy = bCopy ? CreateCopyElement(g_pDataModel->GetElement(h)) : DMELEMENT_HANDLE_INVALID;
            dest.AddToTail(hCopy != DMELEMENT_HANDLE_INVALID ? hCopy : hMapped);
            if (hCopy != DMELEMENT_HANDLE_INVALID)
            {
                // Put back while the copy is filled: that may reach this attribute's element again.
                RestoreReadOnly(frame.m_pArray, frame.m_bReadOnly);
                Enter(h, hCopy);
                return;
            }
        }
        RestoreReadOnly(frame.m_pArray, frame.m_bReadOnly);
        frame.m_pArray = nullptr;
        frame.m_pSource = frame.m_pSource->NextAttribute();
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
    // The elements filled so far: the copies made and the elements copied into.
    CUtlRBTree<DmElementHandle_t, int> m_Filled;
    CUtlVector<Frame_t> m_Stack;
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
