/*
 * Brings a tree read from an older version of a named format up to the current one by running a
 * table of steps over it, each applying one element function through the tree walker. A macro
 * makes one object per format, which ties a name, an extension and a current version to a step
 * table, and whose Update hands these to RunFormatUpdateSteps. A step's place in its table stands
 * for its version, so the order and length of a table belong together with the version numbers
 * given to the macro. InstallFormatUpdaters passes the objects to the data model.
 */
#include "serializers/updaters/dmformatupdaters.h"

#include "datamodel/dmelement.h"
#include "datamodel/idatamodel.h"
#include "platform/corert/dbg.h"
#include "serializers/updaters/dmupdatesteps.h"
#include "serializers/updaters/dmupdatewalker.h"

namespace
{
// A table entry: the walker bound to one element function.
template <DmElementUpdateFn_t pfnUpdate>
bool UpdateStep(CDmElement** ppRoot, bool bMark)
{
    return ApplyUpdateToElementTree(pfnUpdate, ppRoot, bMark);
}
}  // namespace

// Fourteen steps lead from version 1 to 15, the version given for the formats that use this table.
// A step added at the end needs that version raised in each of them, and one put in the middle
// would shift the versions of the steps after it.
const DmFormatUpdateStep_t g_MovieFormatUpdateSteps[] = {
    UpdateStep<UpdateTimeAttributes>,
    UpdateStep<SplitTransformControls>,
    UpdateStep<ConvertBalanceToStereo>,
    UpdateStep<AddAnimationSetGroups>,
    UpdateStep<MoveLightPlacementToTransform>,
    UpdateStep<RetypeTransformControls>,
    UpdateStep<ConvertJointTransformsToJointList>,
    UpdateStep<ConvertSelectionGroupsToControlGroups>,
    UpdateStep<SplitMultilevelControls>,
    UpdateStep<RemoveComboFlags>,
    UpdateStep<SplitSharedDisplaySets>,
    UpdateStep<AddBookmarkSets>,
    UpdateStep<FlattenAnimationSetGroups>,
    UpdateStep<RemoveEmbeddedConstraints>,
    nullptr,
};

// Three steps, for version 4. ConvertBalanceToStereo is the step from version 1 to 2 here but from
// 3 to 4 in the movie table, so presets cannot use that table.
const DmFormatUpdateStep_t g_PresetFormatUpdateSteps[] = {
    UpdateStep<ConvertBalanceToStereo>,
    UpdateStep<AddAnimationSetGroups>,
    UpdateStep<SplitMultilevelControls>,
    nullptr,
};

const DmFormatUpdateStep_t g_ParticleFormatUpdateSteps[] = {
    UpdateStep<RenameParticleOperatorFunctions>,
    nullptr,
};

// For formats still at version 1: the null entry at index 0 ends the loop before a step runs.
const DmFormatUpdateStep_t g_EmptyFormatUpdateSteps[] = {
    nullptr,
};

bool RunFormatUpdateSteps(const char* pFormatName, const DmFormatUpdateStep_t* pSteps, int nCurrentVersion,
                          CDmElement** ppRoot, int nSourceVersion)
{
    // The version check also bounds the index below: a source at the current version starts on the
    // null entry, while a higher one would start past the end of the table.
    if (!ppRoot || !*ppRoot || nSourceVersion > nCurrentVersion)
        return false;
    // A step may replace the root; the file stays the same.
    const DmFileId_t fileid = (*ppRoot)->GetFileId();
    // Versions of 1 and below start at the first step. For a movie tree at version 13 of 15, i is
    // 12, so FlattenAnimationSetGroups runs with mark true, RemoveEmbeddedConstraints with false,
    // and the null entry at 14 ends the loop.
    int i = nSourceVersion > 1 ? nSourceVersion - 1 : 0;
    // The alternating mark needs every element unmarked at the start; other walks leave marks set.
    if (pSteps[i])
        ClearMarksOfTree(*ppRoot);
    // Flipping the mark lets each step take the marks left by the step before as unvisited, with
    // no clearing in between.
    for (bool bMark = true; pSteps[i]; ++i, bMark = !bMark)
    {
        if (!pSteps[i](ppRoot, bMark))
        {
            // Index i stands for the step from version i + 1, so a failure at index 3 is reported
            // as from 4 to 5.
            const char* pFileName = g_pDataModel->GetFileName(fileid);
            Warning("Unserialize: updating file \"%s\" (format %s) from version %d to %d failed!\n",
                    pFileName ? pFileName : "", pFormatName, i + 1, i + 2);
            // The steps that ran before stay applied; nothing is rolled back.
            return false;
        }
    }
    return true;
}

// One use defines both the class and its object; the name also becomes, as #name, the text GetName
// returns. The constexpr constructor with constinit has the objects ready before any dynamic
// initialisation runs, so start-up order cannot matter. The version must be one more than the
// number of steps in the table.
#define DEFINE_FORMAT_UPDATER(name, description, extension, version, encoding, steps)                      \
    class CDmFormatUpdater_##name final : public IDmFormatUpdater                                          \
    {                                                                                                      \
    public:                                                                                                \
        constexpr CDmFormatUpdater_##name() = default;                                                     \
        const char* GetName() const override { return #name; }                                             \
        const char* GetDescription() const override { return description; }                                \
        const char* GetExtension() const override { return extension; }                                    \
        int GetCurrentVersion() const override { return version; }                                         \
        const char* GetDefaultEncoding() const override { return encoding; }                               \
        bool Update(CDmElement** ppRoot, int nSourceVersion) override                                      \
        {                                                                                                  \
            return RunFormatUpdateSteps(#name, steps, version, ppRoot, nSourceVersion);                    \
        }                                                                                                  \
    };                                                                                                     \
    constinit CDmFormatUpdater_##name s_FormatUpdater_##name;

namespace
{
// Several formats share the extension "zef", so it does not tell them apart; the name does. A
// format added here is registered only once it is also listed in s_NamedFormats.
DEFINE_FORMAT_UPDATER(zef, "Generic ZEF", "zef", 15, "binary", g_MovieFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(movieobjects, "Generic MovieObjects", "zef", 15, "binary", g_MovieFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(tpx, "Generic TPX", "zef", 15, "binary", g_MovieFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(tpx_session, "TPX Session", "zef", 15, "binary", g_MovieFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(tpx_trackgroup, "TPX TrackGroup", "zef", 15, "binary", g_MovieFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(pcf, "Particle Configuration File", "pcf", 2, "binary", g_ParticleFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(gui, "Compiled GUI file", "gui", 1, "keyvalues2", g_EmptyFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(schema, "Schema description file", "sch", 1, "keyvalues2", g_EmptyFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(preset, "Preset File", "zef", 4, "keyvalues2", g_PresetFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(facial_animation, "Facial Animation File", "zef", 15, "binary", g_MovieFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(model, "ZEF Model", "zef", 15, "binary", g_MovieFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(ked, "Kgui editor file", "ked", 1, "keyvalues2", g_EmptyFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(mp_preprocess, "ZEF Model Pipeline Preprocess File", "mpp", 1, "keyvalues2",
                      g_EmptyFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(mp_root, "ZEF Model Pipeline Root Script File", "root", 1, "keyvalues2",
                      g_EmptyFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(mp_model, "ZEF Model Pipeline Model Script File", "model", 1, "keyvalues2",
                      g_EmptyFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(mp_anim, "ZEF Model Pipeline Animation Script File", "anim", 1, "keyvalues2",
                      g_EmptyFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(mp_physics, "ZEF Model Pipeline Physics Script File", "physics", 1, "keyvalues2",
                      g_EmptyFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(mp_hitbox, "ZEF Model Pipeline Hitbox Script File", "hitbox", 1, "keyvalues2",
                      g_EmptyFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(mp_materialgroup, "ZEF Model Pipeline Material Group Script File", "materialgroup", 1,
                      "keyvalues2", g_EmptyFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(mp_keyvalues, "ZEF Model Pipeline KeyValues Script File", "keyvalues", 1, "keyvalues2",
                      g_EmptyFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(mp_eyes, "ZEF Model Pipeline Eyes Script File", "eyes", 1, "keyvalues2",
                      g_EmptyFormatUpdateSteps)
DEFINE_FORMAT_UPDATER(mp_bonemask, "ZEF Model Pipeline Bone Mask Script File", "bonemask", 1, "keyvalues2",
                      g_EmptyFormatUpdateSteps)

IDmFormatUpdater* const s_NamedFormats[] = {
    &s_FormatUpdater_zef,           &s_FormatUpdater_movieobjects,   &s_FormatUpdater_tpx,
    &s_FormatUpdater_tpx_session,   &s_FormatUpdater_tpx_trackgroup, &s_FormatUpdater_pcf,
    &s_FormatUpdater_gui,           &s_FormatUpdater_schema,         &s_FormatUpdater_preset,
    &s_FormatUpdater_facial_animation, &s_FormatUpdater_model,       &s_FormatUpdater_ked,
    &s_FormatUpdater_mp_preprocess, &s_FormatUpdater_mp_root,        &s_FormatUpdater_mp_model,
    &s_FormatUpdater_mp_anim,       &s_FormatUpdater_mp_physics,     &s_FormatUpdater_mp_hitbox,
    &s_FormatUpdater_mp_materialgroup, &s_FormatUpdater_mp_keyvalues, &s_FormatUpdater_mp_eyes,
    &s_FormatUpdater_mp_bonemask,
};
}  // namespace

int GetNamedFormatCount()
{
    return int(sizeof(s_NamedFormats) / sizeof(s_NamedFormats[0]));
}

IDmFormatUpdater* GetNamedFormat(int i)
{
    return i >= 0 && i < GetNamedFormatCount() ? s_NamedFormats[i] : nullptr;
}

void InstallFormatUpdaters(IDataModel* pDataModel)
{
    // The data model is handed pointers to static objects, which must not be deleted.
    for (int i = 0; i < GetNamedFormatCount(); ++i)
        pDataModel->AddFormatUpdater(s_NamedFormats[i]);
}
