/*
 * Keeps an animation set's name index in step with its "controls" array, and reads, caches and
 * hands out preset groups by model. Array callbacks add and remove index entries one range at a
 * time, while loading a set rebuilds the whole index and then asks the single global manager for
 * the preset groups of its model. The manager queues such requests until it has a file id, then
 * reads a model's files at the first request and merges the cached groups into the set. Ownership
 * is by hand throughout: the index owns its name copies, the cache holds strong handle references
 * and the queue weak ones.
 */
#include "elements/rig/dmeanimationset.h"

#include <cstring>
#include <string>
#include <vector>

#include "elements/operators/dmeoperator.h"
#include "elements/rig/dmepreset.h"
#include "elements/scene/dmegamemodel.h"
#include "foundation/connectlists.h"
#include "foundation/strtools.h"
#include "foundation/utlnametable.h"
#include "platform/corert/memalloc.h"
#include "platform/public/ifilesystem.h"

IMPLEMENT_LISTED_ELEMENT(DmeAnimationSet, CDmeAnimationSet)
IMPLEMENT_LISTED_ELEMENT(DmePhonemeMapping, CDmePhonemeMapping)

namespace
{
// The copy comes from g_pMemAlloc and must go back through FreeName. The size includes the
// terminator, so "jaw" takes 4 bytes. The result is null for a null name and also when the
// allocation fails.
char* CopyName(const char* pName)
{
    if (!pName)
        return nullptr;
    const size_t nSize = strlen(pName) + 1;
    char* pCopy = static_cast<char*>(g_pMemAlloc->Alloc(nSize));
    if (pCopy)
        memcpy(pCopy, pName, nSize);
    return pCopy;
}

// Null is accepted because entries of nameless controls hold a null name.
void FreeName(char* pName)
{
    if (pName)
        g_pMemAlloc->Free(pName);
}

// The index entry whose name is pName; the key never owns its name.
AnimationSetControl_t Key(const char* pName)
{
    // The cast is acceptable only while the key is used for lookups: if it were inserted,
    // ClearControlIndex would later free a string that the index did not allocate.
    return AnimationSetControl_t{const_cast<char*>(pName), DMELEMENT_HANDLE_INVALID};
}
}  // namespace

// Names that differ only in case compare as equal, so "Jaw" and "jaw" compete for one entry.
bool CAnimationSetControlLess::operator()(const AnimationSetControl_t& a, const AnimationSetControl_t& b) const
{
    const char* pA = a.m_pName;
    const char* pB = b.m_pName;
    return StringLessNoCase(pA, pB);
}

// CDmeAnimationSet -------------------------------------------------------------------------------

CDmeAnimationSet::~CDmeAnimationSet()
{
    // The tree stores plain pointers and does not free the names, so this has to happen before
    // Purge drops the nodes. After OnDestruction the index is already empty and the call does
    // nothing.
    ClearControlIndex();
    m_ControlIndex.Purge();
}

void CDmeAnimationSet::OnConstruction()
{
    BaseClass::OnConstruction();
    // This is the only array here given the callback flag, and the added and removed handlers
    // below ignore every other attribute.
    m_Controls.Init(this, "controls", FATTRIB_HAS_CALLBACK);
    InitElementArray<CDmePresetGroup>(m_PresetGroups, this, "presetGroups");
    InitElementArray<CDmePhonemeMapping>(m_PhonemeMap, this, "phonememap");
    InitElementArray<CDmeOperator>(m_Operators, this, "operators");
    m_RootControlGroup.InitAndCreate(this, "rootControlGroup");
    InitElementArray<CDmeControlDisplaySet>(m_DisplaySets, this, "displaySets");
}

void CDmeAnimationSet::OnDestruction()
{
    ClearControlIndex();
    BaseClass::OnDestruction();
}

void CDmeAnimationSet::ClearControlIndex()
{
    // The walk follows node links and compares no names, so names can be freed along the way.
    // Until RemoveAll has run the entries hold dangling pointers, so no lookup may come in
    // between.
    for (int i = m_ControlIndex.FirstInorder(); i != m_ControlIndex.InvalidIndex(); i = m_ControlIndex.NextInorder(i))
        FreeName(m_ControlIndex[i].m_pName);
    m_ControlIndex.RemoveAll();
}

void CDmeAnimationSet::IndexControl(const CDmElement* pControl)
{
    const char* pName = pControl->GetName();
    // The first control of a name keeps the entry. Nameless controls skip this test, so each gets
    // an entry of its own, which stays until the index is cleared.
    if (pName && m_ControlIndex.Find(Key(pName)) != m_ControlIndex.InvalidIndex())
        return;
    m_ControlIndex.Insert(AnimationSetControl_t{CopyName(pName), pControl->GetHandle()});
}

void CDmeAnimationSet::OnAttributeArrayElementAdded(CDmAttribute* pAttribute, int nFirst, int nLast)
{
    if (pAttribute != m_Controls.GetAttribute())
        return;
    // Both ends of the range are inclusive: 2 to 4 means three controls. The count is tested as
    // well, so a range reaching past the end is cut short.
    for (int i = nFirst; i <= nLast && i < m_Controls.Count(); ++i)
    {
        if (CDmElement* pControl = m_Controls.Element(i))
            IndexControl(pControl);
    }
}

void CDmeAnimationSet::OnAttributeArrayElementRemoved(CDmAttribute* pAttribute, int nFirst, int nLast)
{
    if (pAttribute != m_Controls.GetAttribute())
        return;
    // The names and handles are read from the array itself, so this has to run while the controls
    // being removed are still in their slots.
    for (int i = nFirst; i <= nLast && i < m_Controls.Count(); ++i)
    {
        const CDmElement* pControl = m_Controls.Element(i);
        // This is the control's own string, not the index's copy, so it can still be compared
        // below after the entry's name has been freed.
        const char* pName = pControl ? pControl->GetName() : nullptr;
        if (!pName)
            continue;
        const int nEntry = m_ControlIndex.Find(Key(pName));
        // The entry may belong to another control of the same name, which keeps it.
        if (nEntry == m_ControlIndex.InvalidIndex() || m_ControlIndex[nEntry].m_hControl != pControl->GetHandle())
            continue;
        // The name goes first, because the pointer to it is lost with the entry. RemoveAt works by
        // index and needs no name.
        FreeName(m_ControlIndex[nEntry].m_pName);
        m_ControlIndex.RemoveAt(nEntry);
        // A control of the same name that stays takes the entry over.
        for (int k = 0; k < m_Controls.Count(); ++k)
        {
            // Slots being removed cannot take the entry over. With controls "jaw", "brow", "Jaw"
            // and slot 0 removed, slot 0 is skipped, slot 1 does not match and slot 2 gets the
            // entry.
            CDmElement* pOther = k >= nFirst && k <= nLast ? nullptr : m_Controls.Element(k);
            if (pOther && pOther->GetName() && !K_CompareStringsNoCase(pOther->GetName(), pName))
            {
                IndexControl(pOther);
                break;
            }
        }
    }
}

void CDmeAnimationSet::OnElementUnserialized()
{
    BaseClass::OnElementUnserialized();
    // IndexControl leaves existing names alone, so without this an old entry would win over the
    // control that is now first in the array.
    ClearControlIndex();
    // A control that did not resolve ends the rebuild: later controls stay out of the index and the
    // model's preset groups are not added.
    for (int i = 0; i < m_Controls.Count(); ++i)
    {
        CDmElement* pControl = m_Controls.Element(i);
        if (!pControl)
            return;
        IndexControl(pControl);
    }

    // OnConstruction does not declare this attribute, so a set may well lack it; it then simply
    // gets no model preset groups here.
    const CDmAttribute* pGameModel = FindAttribute("gameModel");
    const CDmeGameModel* pModel = pGameModel ? pGameModel->GetValueElement<CDmeGameModel>() : nullptr;
    if (pModel && g_pModelPresetGroups)
        g_pModelPresetGroups->AddModelPresetGroups(pModel->GetModelName(), this);
}

int CDmeAnimationSet::IndexOfPresetGroupNamed(const char* pName)
{
    return FindElementByName<CDmePresetGroup>(m_PresetGroups, pName);
}

CDmElement* CDmeAnimationSet::FindControl(const char* pName) const
{
    return ElementAt<CDmElement>(m_Controls, FindElementByName<CDmElement>(m_Controls, pName));
}

// CDmePhonemeMapping -----------------------------------------------------------------------------

void CDmePhonemeMapping::OnConstruction()
{
    BaseClass::OnConstruction();
    m_Preset.Init(this, "preset");
    m_Weight.Init(this, "weight", 1.0f);
}

// The model preset group manager -----------------------------------------------------------------

namespace
{
// A name's id in m_Names is also its slot in m_Cache, so the two must be filled and emptied
// together. A known name means that its files were already looked for, even if none were found,
// and they are not searched again until the file id is set anew.
class CModelPresetGroupManager final : public IModelPresetGroupManager
{
public:
    CModelPresetGroupManager() : m_Names(0, 32, true) {}
    ~CModelPresetGroupManager()
    {
        // Handle references are counted by hand and the containers would not return them, so both
        // the queue and the cache are released explicitly.
        DropPending();
        m_Names.RemoveAll();
        DropCache();
    }
    CModelPresetGroupManager(const CModelPresetGroupManager&) = delete;
    CModelPresetGroupManager& operator=(const CModelPresetGroupManager&) = delete;

    void SetPresetFileId(DmFileId_t fileid) override
    {
        m_FileId = fileid;
        DropCache();
        // The names must go along with the cache. A name left behind would still be found, its
        // files would not be read again, and its sets would get no groups.
        m_Names.RemoveAll();
        // With an invalid id the waiting requests stay queued for a later call.
        if (fileid == DMFILEID_INVALID)
            return;
        // Requests made while replaying are served at once: the file id is valid now.
        std::vector<Pending_t> pending;
        pending.swap(m_Pending);
        for (Pending_t& request : pending)
        {
            // The weak reference did not keep the set alive, so it may be gone by now. The
            // reference is returned in either case, to balance the one taken when the request was
            // queued.
            CDmeAnimationSet* pSet = GetElement<CDmeAnimationSet>(request.hAnimationSet);
            if (pSet)
                AddModelPresetGroups(request.name.c_str(), pSet);
            CDmElementHandleBase::ReleaseHandleReference(request.hAnimationSet, false);
        }
    }

    void AddModelPresetGroups(const char* pModelName, CDmeAnimationSet* pAnimationSet) override
    {
        if (!pModelName || !pAnimationSet)
            return;
        if (m_FileId == DMFILEID_INVALID)
        {
            // The reference is weak, so waiting does not prolong the set's life. The model name is
            // copied into the request because the caller's string need not last that long.
            CDmElementHandleBase::AddHandleReference(pAnimationSet->GetHandle(), false);
            m_Pending.push_back(Pending_t{pModelName, pAnimationSet->GetHandle()});
            return;
        }
        UtlNameId_t id = m_Names.Find(pModelName);
        if (id == UTL_INVAL_NAME_ID)
        {
            // The name is registered before the files are read. If a file being read holds a set
            // of this same model, its nested request finds the id and uses the still empty slot
            // instead of starting the same read again.
            id = m_Names.AddString(pModelName);
            if (id == UTL_INVAL_NAME_ID)
                return;
            // Ids are used as indices, so an id of 5 with three slots grows the cache to six.
            if (m_Cache.size() <= id)
                m_Cache.resize(size_t(id) + 1);
            // Read aside: a preset file can hold animation sets of other models, whose groups are read
            // meanwhile and grow the cache. Nothing shrinks it meanwhile (only a new file id does).
            std::vector<DmElementHandle_t> loaded;
            LoadPresetFiles(pModelName, loaded);
            // The slot is looked up only now, because nested reads may have moved the vector's
            // storage. After the swap "loaded" holds the slot's former contents, whose references
            // are then released.
            m_Cache[id].swap(loaded);
            ReleaseGroups(loaded);
        }
        if (id >= m_Cache.size())
            return;

        CDmElementArrayVar& groups = pAnimationSet->GetPresetGroups();
        for (DmElementHandle_t hGroup : m_Cache[id])
        {
            // A group unloaded by someone else while cached is passed over.
            const CDmePresetGroup* pGroup = GetElement<CDmePresetGroup>(hGroup);
            if (!pGroup)
                continue;
            // The lookup sees the changes made by earlier rounds, so of two cached groups with one
            // name the later wins. A set with "Eyes" and "Mouth" that receives "mouth" and "Brows"
            // gets "mouth" in slot 1 and "Brows" appended as slot 2.
            const int nIndex = pAnimationSet->IndexOfPresetGroupNamed(pGroup->GetName());
            if (nIndex < 0)
                groups.AddToTail(hGroup);
            else
                groups.Set(nIndex, hGroup);
        }
    }

private:
    struct Pending_t
    {
        std::string name;
        DmElementHandle_t hAnimationSet;  // held weakly
    };

    void DropPending()
    {
        for (const Pending_t& request : m_Pending)
            CDmElementHandleBase::ReleaseHandleReference(request.hAnimationSet, false);
        m_Pending.clear();
    }

    static void ReleaseGroups(std::vector<DmElementHandle_t>& groups)
    {
        // Each release matches the strong reference taken in LoadPresetFiles; the list is emptied
        // afterwards so that no handle is released twice.
        for (DmElementHandle_t h : groups)
            CDmElementHandleBase::ReleaseHandleReference(h, true);
        groups.clear();
    }

    void DropCache()
    {
        for (std::vector<DmElementHandle_t>& groups : m_Cache)
            ReleaseGroups(groups);
        m_Cache.clear();
    }

    // Reads every "<model path without extension>*.pre" file on the "GAME" path; the preset groups
    // among them move into the manager's file id as read-only shared groups, other files are
    // unloaded again.
    void LoadPresetFiles(const char* pModelName, std::vector<DmElementHandle_t>& groups)
    {
        ReleaseGroups(groups);
        if (!g_pFullFileSystem)
            return;
        const size_t nLength = strlen(pModelName) + 1;
        // Neither the directory nor the stem is longer than the path, so its length plus the
        // terminator is enough for both.
        std::vector<char> directory(nLength), stem(nLength);
        K_ExtractDirectory(pModelName, directory.data(), int(nLength));
        K_RemoveExtension(pModelName, stem.data(), int(nLength));
        // For "models/a/hero.mdl" the pattern is "models/a/hero*.pre", which matches "hero.pre"
        // and "hero_face.pre", but also "hero2.pre".
        const std::string pattern = std::string(stem.data()) + "*.pre";

        // Undo stays suspended for the rest of the method, so loading and marking shared groups
        // does not become part of the undo history.
        CUndoSuspendGuard undo;
        FileFindHandle_t hFind = FILESYSTEM_INVALID_FIND_HANDLE;
        for (const char* pFound = g_pFullFileSystem->FindFirstEx(pattern.c_str(), "GAME", &hFind); pFound;
             pFound = g_pFullFileSystem->FindNext(hFind))
        {
            // The search yields names without their directory, so it is put back: "hero_face.pre"
            // becomes "models/a/hero_face.pre". A separator is added only if the directory does
            // not end in one.
            std::string fullName = directory.data();
            if (!fullName.empty() && !K_IsPathSeparator(fullName.back()))
                fullName += '/';
            fullName += pFound;
            CDmElement* pRoot = nullptr;
            const DmFileId_t fileid =
                g_pDataModel->RestoreFromFile(fullName.c_str(), "GAME", nullptr, &pRoot, CR_FORCE_COPY);
            // A file that cannot be read is passed over and the remaining ones are still tried.
            if (fileid == DMFILEID_INVALID || !pRoot)
                continue;
            if (!pRoot->IsA<CDmePresetGroup>())
            {
                g_pDataModel->RemoveFileId(pRoot->GetFileId());
                continue;
            }
            pRoot->SetFileId(m_FileId, TD_DEEP);
            pRoot->SetValue<bool>("readonly", true);
            MarkShared(pRoot);
            // The strong reference keeps the group alive while no animation set refers to it.
            CDmElementHandleBase::AddHandleReference(pRoot->GetHandle(), true);
            groups.push_back(pRoot->GetHandle());
        }
        // The handle is still invalid if the search was never opened, and then there is nothing to
        // close.
        if (hFind != FILESYSTEM_INVALID_FIND_HANDLE)
            g_pFullFileSystem->FindClose(hFind);
    }

    // "shared" as a bool true, whatever type the file gave it: copies read it to share the group.
    static void MarkShared(CDmElement* pGroup)
    {
        CDmAttribute* pShared = pGroup->FindAttribute("shared");
        if (pShared && pShared->GetType() != AT_BOOL)
        {
            // The name has to be free before a bool can be added under it. The pointer is then
            // cleared, because the attribute it named is gone.
            pGroup->RemoveAttributeByPtr(pShared);
            pShared = nullptr;
        }
        if (!pShared)
            pShared = pGroup->AddAttribute("shared", AT_BOOL);
        if (pShared)
            pShared->SetValue<bool>(true);
    }

    std::vector<std::vector<DmElementHandle_t>> m_Cache;  // by model name id; strong handles
    CUtlNameTable m_Names;
    DmFileId_t m_FileId = DMFILEID_INVALID;
    std::vector<Pending_t> m_Pending;
};

CModelPresetGroupManager s_ModelPresetGroups;
}  // namespace

IModelPresetGroupManager* g_pModelPresetGroups = &s_ModelPresetGroups;
