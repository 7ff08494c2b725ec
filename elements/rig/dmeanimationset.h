// Animation sets: what an animator works with for one animated object (controls indexed by name,
// preset groups, phoneme mappings, operators, a root control group, display sets), and the manager
// that gives every animation set of a game model the preset groups read from the model's preset
// files.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "elements/rig/dmecontrols.h"
#include "foundation/utlrbtree.h"

// One control of the index: an owned copy of its name.
struct AnimationSetControl_t
{
    char* m_pName;
    DmElementHandle_t m_hControl;
};

// Names ignoring case; a null name after every other.
class CAnimationSetControlLess
{
public:
    bool operator()(const AnimationSetControl_t& a, const AnimationSetControl_t& b) const;
};

class CDmeAnimationSet : public CDmElement
{
    DEFINE_ELEMENT(CDmeAnimationSet, CDmElement);

public:
    ~CDmeAnimationSet() override;

    void OnConstruction() override;
    void OnDestruction() override;
    // Controls added to or removed from "controls" join or leave the index.
    void OnAttributeArrayElementAdded(CDmAttribute* pAttribute, int nFirst, int nLast) override;
    void OnAttributeArrayElementRemoved(CDmAttribute* pAttribute, int nFirst, int nLast) override;
    // Rebuilds the index from "controls", then takes the preset groups of its "gameModel"'s model.
    void OnElementUnserialized() override;

    // The first "presetGroups" entry that is a preset group named pName ignoring case; -1 for none.
    int IndexOfPresetGroupNamed(const char* pName);
    // The first live control of "controls" with the name (ignoring case); null for none.
    CDmElement* FindControl(const char* pName) const;
    CDmeControlGroup* GetRootControlGroup() const { return m_RootControlGroup.Get(); }
    // The "presetGroups" array, which the preset group manager fills.
    CDmElementArrayVar& GetPresetGroups() { return m_PresetGroups; }

private:
    // The control joins the index unless its name is there already.
    void IndexControl(const CDmElement* pControl);
    void ClearControlIndex();

    CDmElementArrayVar m_Controls;
    CDmElementArrayVar m_PresetGroups;
    CDmElementArrayVar m_PhonemeMap;
    CDmElementArrayVar m_Operators;
    CDmaElement<CDmeControlGroup> m_RootControlGroup;
    CDmElementArrayVar m_DisplaySets;
    // Int indices: files can hold more controls than a 16-bit tree addresses. It follows the edits
    // of "controls" only: a control renamed, or hidden and shown again by undo, tells the set
    // nothing, so lookups read the list.
    CUtlRBTree<AnimationSetControl_t, int, CAnimationSetControlLess> m_ControlIndex;
};

class CDmePhonemeMapping : public CDmElement
{
    DEFINE_ELEMENT(CDmePhonemeMapping, CDmElement);

public:
    void OnConstruction() override;

private:
    CDmaString m_Preset;
    CDmaVar<float> m_Weight;
};

// Gives animation sets the preset groups of their game model, read once per model name from the
// model's "*.pre" files on the "GAME" search path into one file id and shared by every set of the
// model.
class IModelPresetGroupManager
{
public:
    // The file id loaded preset groups move into. Every call drops what was loaded; a valid id also
    // serves the requests that waited for one.
    virtual void SetPresetFileId(DmFileId_t fileid) = 0;
    // Puts the model's preset groups into the set's "presetGroups": a group named like one already
    // there (ignoring case) takes its place, the others are appended. Without a file id the request
    // waits.
    virtual void AddModelPresetGroups(const char* pModelName, CDmeAnimationSet* pAnimationSet) = 0;

protected:
    ~IModelPresetGroupManager() = default;
};

extern IModelPresetGroupManager* g_pModelPresetGroups;
