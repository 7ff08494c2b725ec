// Scene loading, the top of the conversion, the node tree and the conversion-error list.
#include "importers/fbx/dmfbxserializer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "datamodel/dmattributevar.h"
#include "datamodel/idatamodel.h"
#include "elements/geometry/dmedag.h"
#include "foundation/strtools.h"
#include "importers/fbx/fbxsystem.h"
#include "importers/fbx/layer/fbximporter.h"
#include "mathlib/quaternion.h"
#include "platform/corert/keyedhash.h"
#include "platform/corert/dbg.h"

namespace
{
// Reads an FBX file through the FBX SDK and turns it into data model elements. ReadFBX drives it:
// LoadScene imports the file, the node tree becomes a tree of dags under one model, and skins and
// blend shapes, or else the animation, are converted through the node map that the tree walk
// filled. Values that do not fit a finite float are replaced on the way and tallied in
// m_OutputValues, which is turned into messages once conversion is over. Those messages, like what
// the import skipped, end up in the "conversionErrors" list on the root element, without
// duplicates. The node walk has to finish before anything that looks up the map, and the scene has
// to outlive the conversion because nodes are used by pointer.
bool s_bNotInitializedWarned = false;

// The FBX system, or null after a warning printed once per process.
IFbxSystem* FbxSystemOrWarn()
{
    // The flag is set only when the warning is printed, so a system that appears later is still
    // returned, and the warning stays silent until FbxReader_ResetNotInitializedWarning clears the
    // flag.
    if (!g_pFbxSystem && !s_bNotInitializedWarned)
    {
        s_bNotInitializedWarned = true;
        Warning("Error! FBX system not initialized\n");
    }
    return g_pFbxSystem;
}

// The IO-settings switches of an FBX import.
const char* const kImportSwitches[] = {
    "Import|AdvOptGrp|FileFormat|Fbx|Material", "Import|AdvOptGrp|FileFormat|Fbx|Texture",
    "Import|AdvOptGrp|FileFormat|Fbx|Link",     "Import|AdvOptGrp|FileFormat|Fbx|Shape",
    "Import|AdvOptGrp|FileFormat|Fbx|Gobo",     "Import|AdvOptGrp|FileFormat|Fbx|Animation",
    "Import|AdvOptGrp|FileFormat|Fbx|Global_Settings",
};
} // namespace

void FbxReader_ResetNotInitializedWarning()
{
    s_bNotInitializedWarned = false;
}

// ---------------------------------------------------------------------------------------------
// Conversion errors.

namespace
{
// Equality for the text set. It has to agree with KeyedTextHashNoCase: two texts that are equal
// here must hash alike, or the set would keep both. The sizes are compared first, which settles
// most unequal pairs cheaply.
struct NoCaseEqual
{
    bool operator()(const std::string& a, const std::string& b) const
    {
        return a.size() == b.size() && !K_CompareStringsNoCase(a.c_str(), b.c_str());
    }
};

// The texts listed on the root of the file being read, ignoring case: a file can give an error per
// object, and a walk over those already listed for each would cost their square. While the reader
// converts, its additions are the only edits of the list; at other times anything may edit it, and
// each addition walks the list. The texts are kept until the next read needs the room.
class CConversionErrorIndex
{
public:
    // From Begin to End the root's list is the reader's.
    void Begin(const CDmElement* pRoot)
    {
        // The root is remembered by handle, not by pointer. Clearing the attribute makes the first
        // Add of a read rebuild the set from the list, so texts kept from an earlier read cannot
        // hide a new one.
        m_hRoot = pRoot->GetHandle();
        m_pAttribute = nullptr;
    }
    void End() { m_hRoot = DMELEMENT_HANDLE_INVALID; }
    bool Covers(const CDmElement* pRoot) const { return m_hRoot != DMELEMENT_HANDLE_INVALID && m_hRoot == pRoot->GetHandle(); }

    // False when the list holds the text already; otherwise it is to be appended.
    bool Add(const CDmAttribute* pAttribute, const CDmArrayRef<CUtlString>& errors, const char* pText)
    {
        // A different attribute or an unexpected count means the set no longer mirrors the list,
        // so it is refilled from it.
        if (pAttribute != m_pAttribute || errors.Count() != m_nCount)
        {
            m_pAttribute = pAttribute;
            m_Texts.clear();
            for (int i = 0; i < errors.Count(); ++i)
                m_Texts.insert(errors[i].Get());
        }
        const bool bNew = m_Texts.insert(pText).second;
        // The caller appends after this returns, so the count is set to what the list will hold by
        // then. With 2 texts listed, a new one stores 3 and the next call finds 3; a duplicate
        // leaves 2. Without the added 1, each new text would force a rebuild on the next call.
        m_nCount = errors.Count() + (bNew ? 1 : 0);
        return bNew;
    }

private:
    DmElementHandle_t m_hRoot = DMELEMENT_HANDLE_INVALID;
    const CDmAttribute* m_pAttribute = nullptr;
    int m_nCount = 0;
    std::unordered_set<std::string, KeyedTextHashNoCase, NoCaseEqual> m_Texts;
};
// One index per thread, so a read covers only additions made on its own thread. It holds a single
// root, so a second Begin replaces the first.
thread_local CConversionErrorIndex t_ConversionErrorIndex;

// The reader's hold on the root's list for one read.
class CConversionErrorScope
{
public:
    explicit CConversionErrorScope(const CDmElement* pRoot) { t_ConversionErrorIndex.Begin(pRoot); }
    ~CConversionErrorScope() { t_ConversionErrorIndex.End(); }
    // A copy would call End in its destructor and release the list while the read still goes on.
    CConversionErrorScope(const CConversionErrorScope&) = delete;
    CConversionErrorScope& operator=(const CConversionErrorScope&) = delete;
};
}  // namespace

// Appends the message unless the list already holds it in any letter case. During a read of this
// root the index answers that; otherwise the list itself is searched. Null arguments are ignored.
void AddConversionError(CDmElement* pRoot, const char* pMessage)
{
    if (!pRoot || !pMessage)
        return;
    CDmAttribute* pAttribute = pRoot->FindAttribute("conversionErrors");
    if (!pAttribute)
        pAttribute = pRoot->AddAttribute("conversionErrors", AT_STRING_ARRAY);
    CDmArrayRef<CUtlString> errors(pAttribute);
    if (!errors.IsValid())
        return;
    bool bNew = true;
    if (t_ConversionErrorIndex.Covers(pRoot))
    {
        bNew = t_ConversionErrorIndex.Add(pAttribute, errors, pMessage);
    }
    else
    {
        // The search stops at the first match, since K_CompareStringsNoCase gives 0 for equal
        // texts and that turns bNew false.
        for (int i = 0; i < errors.Count() && bNew; ++i)
            bNew = K_CompareStringsNoCase(errors[i].Get(), pMessage) != 0;
    }
    if (bNew)
        errors.AddToTail(CUtlString(pMessage));
}

bool HasConversionErrors(const CDmElement* pRoot)
{
    return pRoot && CDmArrayConstRef<CUtlString>(pRoot->FindAttribute("conversionErrors")).Count() > 0;
}

// Appends to the caller's vector without clearing it, so what it held before stays in front. A
// null root adds nothing.
void GetConversionErrors(const CDmElement* pRoot, CUtlVector<CUtlString>& errors)
{
    if (!pRoot)
        return;
    const CDmArrayConstRef<CUtlString> stored(pRoot->FindAttribute("conversionErrors"));
    for (int i = 0; i < stored.Count(); ++i)
        errors.AddToTail(stored[i]);
}

// ---------------------------------------------------------------------------------------------
// Values bound for the written file.

namespace
{
// Two parts of the sentence that Report builds: the plural subject after "FBX", and the closing
// clause that says how the bad values are read.
struct OutputKind_t
{
    const char* m_pName;
    const char* m_pRead;
};
// Rows are picked by Kind_t value, so their order must follow that enum. A new kind needs its row
// here, or Report would format null pointers.
const OutputKind_t kOutputKinds[CFbxOutputValues::KIND_COUNT] = {
    {"vertex positions", "they are read as 0"},
    {"normals", "they are read as 0"},
    {"texture coordinates", "they are read as 0"},
    {"skin weights", "they are read as 0"},
    {"blend shape deltas", "they are read as 0"},
    {"node transforms", "they are read as 0, a rotation holding one as none"},
    {"animation keys", "they are read as 0, a rotation holding one as none"},
};
} // namespace

void CFbxOutputValues::Note(Kind_t kind, const Place_t& place, size_t count)
{
    // Only the first place of a kind is formatted; later calls just add to the count, so many bad
    // values cost little. Both arguments are passed even when the format uses one, because
    // snprintf ignores surplus arguments. A format may therefore hold at most two %s. A longer
    // place is cut at 511 characters.
    if (m_Counts[kind] == 0)
    {
        char where[512];
        std::snprintf(where, sizeof(where), place.m_pFormat, place.m_pFirst, place.m_pSecond);
        m_First[kind].Set(where);
    }
    m_Counts[kind] += count;
}

// Reads p[0] to p[2] only, so the fourth component of an FbxVector4 is left out.
Vector CFbxOutputValues::NarrowVector(const double* p, Kind_t kind, const Place_t& place)
{
    return Vector(Narrow(p[0], kind, place), Narrow(p[1], kind, place), Narrow(p[2], kind, place));
}

// Replaces bad floats in place and counts each one: 1, NaN, infinity becomes 1, 0, 0 and adds 2 to
// the count.
void CFbxOutputValues::CheckFloats(float* p, size_t count, Kind_t kind, const Place_t& place)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (!std::isfinite(p[i]))
        {
            Note(kind, place, 1);
            p[i] = 0.0f;
        }
    }
}

void CFbxOutputValues::CheckPlacement(Vector& position, Quaternion& orientation, Kind_t kind, const Place_t& place)
{
    // The position is repaired component by component through &position.x, which relies on x, y
    // and z lying next to each other as floats.
    CheckFloats(&position.x, 3, kind, place);
    size_t bad = 0;
    for (int i = 0; i < 4; ++i)
        bad += std::isfinite(orientation[i]) ? 0 : 1;
    if (bad)
    {
        Note(kind, place, bad);
        // The rotation is replaced as a whole: zeroing one component alone would leave a
        // different, usually non-unit quaternion. So (0.5, NaN, 0.5, 0.5) becomes no rotation,
        // with 1 added to the count.
        orientation = Quaternion(0, 0, 0, 1);
    }
}

void CFbxOutputValues::Report(CDmElement* pRoot) const
{
    for (int k = 0; k < KIND_COUNT; ++k)
    {
        if (!m_Counts[k])
            continue;
        // Large enough for a place of full length, 511 characters, plus the fixed words and the
        // count, so the closing clause is not cut off.
        char text[768];
        std::snprintf(text, sizeof(text), "FBX %s hold values that are no finite floats (%zu, the first in %s), %s",
                      kOutputKinds[k].m_pName, m_Counts[k], m_First[k].Get(), kOutputKinds[k].m_pRead);
        AddConversionError(pRoot, text);
    }
}

void CFbxOutputValues::Clear()
{
    for (int k = 0; k < KIND_COUNT; ++k)
    {
        m_Counts[k] = 0;
        m_First[k].Set("");
    }
}

// ---------------------------------------------------------------------------------------------

CDmeDag* CFbxNodeMap::Find(FbxNode* pNode) const
{
    // The probe carries a null dag, so the lookup depends on entries being ordered by node alone.
    // A node that was skipped in the tree walk has no entry and gives null.
    const int i = CUtlRBTree::Find(FbxNodeMapEntry_t{pNode, nullptr});
    return i != InvalidIndex() ? Element(i).m_pDag : nullptr;
}

// Returns a scene that the caller must destroy, or null. timeMode is written only on success.
// m_RefusalReason is emptied first and gets the importer's text when opening or importing fails,
// so after other failures it stays empty.
FbxScene* CDmFbxSerializer::LoadScene(int& timeMode, const char* pPath)
{
    m_RefusalReason.Set("");
    IFbxSystem* pSystem = FbxSystemOrWarn();
    FbxManager* pManager = pSystem ? pSystem->GetFbxManager() : nullptr;
    if (!pManager)
        return nullptr;

    FbxIOSettings* pSettings = FbxIOSettings::Create(pManager, "IOSRoot");
    FbxImporter* pImporter = FbxImporter::Create(pManager, "");
    // Run on each way out once the two objects have been requested. The importer's error text has
    // to be read before this call, since it belongs to the importer.
    const auto release = [&] {
        if (pImporter)
            pImporter->Destroy();
        if (pSettings)
            pSettings->Destroy();
    };
    if (!pSettings || !pImporter)
    {
        release();
        return nullptr;
    }
    // Has to precede Initialize, which then reads the global settings along with the header; the
    // frame rate asked for further down comes from there.
    pImporter->ParseForGlobalSettings(true);
    // The format index -1 leaves it to the SDK to detect the file format, which is why IsFBX is
    // asked afterwards.
    const bool bInitialized = pImporter->Initialize(pPath, -1, pSettings);
    int fileMajor, fileMinor, fileRevision;
    pImporter->GetFileVersion(fileMajor, fileMinor, fileRevision);
    if (!bInitialized)
    {
        m_RefusalReason.Set(pImporter->GetLastErrorString());
        Warning("Error! Couldn't import specified file as FBX \"%s\": %s\n", pPath, pImporter->GetLastErrorString());
        const int id = pImporter->GetLastErrorID();
        if (id == eFbxErrorFileVersionNotSupportedAnymore || id == eFbxErrorFileVersionNotSupportedYet)
        {
            int major, minor, revision;
            FbxManager::GetFileFormatVersion(major, minor, revision);
            Warning("Error! FBX file version mismatch SDK %d.%d.%d vs File %d.%d.%d\n", major, minor, revision, fileMajor,
                    fileMinor, fileRevision);
        }
        release();
        return nullptr;
    }
    if (pImporter->IsFBX())
        for (const char* pSwitch : kImportSwitches)
            pSettings->SetBoolProp(pSwitch, true);
    // Animation uses the node tree only: meshes, skins and shapes are not decoded.
    if (m_bAnimation)
        pSettings->SetBoolProp(kFbxImportGeometrySwitch, false);

    FbxScene* pScene = FbxScene::Create(pManager, "");
    if (!pScene)
    {
        Warning("Error! Couldn't create FbxScene\n");
        release();
        return nullptr;
    }
    // A failed import leaves a scene filled as far as it got: never converted.
    if (!pImporter->Import(pScene))
    {
        m_RefusalReason.Set(pImporter->GetLastErrorString());
        if (pImporter->GetLastErrorID() == eFbxErrorPasswordRequired)
            Warning("Error! Password protected FBX files unsupported\n");
        else
            Warning("Error! Couldn't import specified file as FBX \"%s\": %s\n", pPath, pImporter->GetLastErrorString());
        pScene->Destroy();
        release();
        return nullptr;
    }

    // 30 frames per second stands unless the importer reports a rate of its own.
    timeMode = FbxTime::eFrames30;
    FbxTime::EMode mode;
    if (pImporter->GetFrameRate(mode))
        timeMode = mode;
    release();
    return pScene;
}

// Returns the root element of the converted file, or null if the file could not be loaded, the
// take was refused or the root could not be made. The scene is destroyed on every path that leaves
// after it was loaded.
CDmElement* CDmFbxSerializer::ReadFBX(const char* pPath)
{
    IFbxSystem* pSystem = FbxSystemOrWarn();
    if (!pSystem || !pSystem->GetFbxManager() || !pPath)
        return nullptr;

    const DmFileId_t fileid = g_pDataModel->FindOrCreateFileId(pPath);
    if (fileid == DMFILEID_INVALID)
    {
        Warning("Error! Couldn't create DmFileId_t for \"%s\"\n", pPath);
        return nullptr;
    }
    int timeMode = FbxTime::eFrames30;
    FbxScene* pScene = LoadScene(timeMode, pPath);
    if (!pScene)
        return nullptr;
    // Before any element is made: a refused take leaves nothing behind.
    if (m_bAnimation && RefuseTake(pScene, timeMode))
    {
        pScene->Destroy();
        return nullptr;
    }

    CUtlVector<char> baseName;
    // A base name is never longer than its path, so the path's length plus the terminator is
    // enough room.
    baseName.SetCount(int(std::strlen(pPath)) + 1);
    K_ExtractFileBaseName(pPath, baseName.Base(), baseName.Count());
    CDmeModel* pModel = CreateElement<CDmeModel>(baseName.Base(), fileid);
    CDmElement* pRoot = pModel;
    // Animation always gets a separate root that refers to the model as "skeleton". Otherwise the
    // model is itself the root if m_bModelIsRoot is set; if not, the separate root names it as
    // both "skeleton" and "model".
    if (pModel && (m_bAnimation || !m_bModelIsRoot))
    {
        pRoot = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "root", fileid));
        if (pRoot)
        {
            pRoot->SetValue<DmElementHandle_t>("skeleton", pModel->GetHandle());
            if (!m_bAnimation)
                pRoot->SetValue<DmElementHandle_t>("model", pModel->GetHandle());
        }
    }
    // This also catches a model that could not be created: the branch above is entered only with a
    // model, so pRoot is still null then. Below this point pModel can be used without a check.
    if (!pRoot)
    {
        pScene->Destroy();
        return nullptr;
    }
    if (CDmElement* pTags = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "exportTags", fileid)))
    {
        pTags->SetValue<CUtlString>("app", CUtlString("dmfbxserializer"));
        pTags->SetValue<CUtlString>("appVersion", CUtlString(pSystem->GetFbxManager()->GetVersion(true)));
        pRoot->SetValue<DmElementHandle_t>("exportTags", pTags->GetHandle());
    }
    // A link from the model back to its root, kept out of the saved file. When the model is the
    // root, it refers to itself.
    if (CDmAttribute* pRootElement = pModel->FindOrAddAttribute("__rootElement", AT_ELEMENT))
    {
        pRootElement->AddFlag(FATTRIB_DONTSAVE);
        pRootElement->SetValue<DmElementHandle_t>(pRoot->GetHandle());
    }

    m_pRoot = pRoot;
    // Held until the function returns, so the messages added by Report still go through the index.
    const CConversionErrorScope errorScope(pRoot);
    // The tallies belong to the serializer, so those of an earlier read would otherwise be
    // reported again here.
    m_OutputValues.Clear();
    // What the import skipped of the file comes first.
    for (const CUtlString& error : pScene->GetConversionErrors())
        AddConversionError(pRoot, error.Get());
    CFbxNodeMap map;
    FbxNode* pSceneRoot = pScene->GetRootNode();
    // The scene's root node gets no dag. Its children hang directly on the model, which is passed
    // both as the collector of joints and as the parent.
    for (int i = 0; i < pSceneRoot->GetChildCount(); ++i)
        ConvertNode(map, pModel, pModel, pSceneRoot->GetChild(i), m_bAnimation, 0);
    // Taken when all joints have been added and before any animation is converted.
    pModel->CaptureJointsIntoBaseState("bind");
    if (m_bAnimation)
    {
        ConvertAnimation(pRoot, pModel, map, pScene, pSceneRoot, timeMode);
    }
    else
    {
        // A second pass over the same children, because a skin in one subtree may refer to joints
        // in another, and only now does the map hold them all.
        for (int i = 0; i < pSceneRoot->GetChildCount(); ++i)
        {
            ConvertSkinsInTree(map, pModel, pSceneRoot->GetChild(i));
            ConvertBlendShapesInTree(map, pRoot, pSceneRoot->GetChild(i));
        }
    }
    m_OutputValues.Report(pRoot);
    m_pRoot = nullptr;
    pScene->Destroy();
    return pRoot;
}

// ---------------------------------------------------------------------------------------------
// The node tree.

void CDmFbxSerializer::ConvertNode(CFbxNodeMap& map, CDmeModel* pModel, CDmeDag* pParent, FbxNode* pNode, bool bAnimation,
                                   int nDepth)
{
    // Depth-first with a stack of its own: the tree comes from the file.
    struct Item_t
    {
        CDmeDag* m_pParent;
        FbxNode* m_pNode;
        int m_nDepth;
    };
    CUtlVector<Item_t> stack;
    stack.AddToTail(Item_t{pParent, pNode, nDepth});
    while (!stack.IsEmpty())
    {
        const Item_t item = stack.Tail();
        stack.Remove(stack.Count() - 1);
        // A node without an attribute is dropped with everything below it, since its children are
        // never pushed. The same goes for an unsupported type: a mesh under a camera node is not
        // converted.
        FbxNodeAttribute* pAttribute = item.m_pNode ? item.m_pNode->GetNodeAttribute() : nullptr;
        if (!pAttribute)
            continue;
        const char* pType = DagTypeOf(item.m_pNode);
        if (!pType)
        {
            Warning("Warning! Ignoring Unsupported FBX Node Attribute Type: %s.%s(%s)\n", item.m_pNode->GetName(),
                    pAttribute->GetName(), pAttribute->GetTypeName());
            continue;
        }
        CDmeDag* pDag = CreateDag(item.m_pParent, item.m_pNode, pType);
        if (!bAnimation && pAttribute->GetAttributeType() == FbxNodeAttribute::eMesh)
            ConvertMesh(pDag, item.m_pNode);
        if (!pDag)
            continue;
        // Parents are popped before their children, so joints are added in that order and a
        // child's parent dag already has its transform.
        pModel->AddJoint(pDag);
        map.Add(item.m_pNode, pDag);
        // Pushed last to first so that the first child is popped first. Children A, B, C go on as
        // C, B, A; A is then handled with its whole subtree before B, which keeps the order of the
        // file.
        for (int i = item.m_pNode->GetChildCount() - 1; i >= 0; --i)
            stack.AddToTail(Item_t{pDag, item.m_pNode->GetChild(i), item.m_nDepth + 1});
    }
}

const char* CDmFbxSerializer::DagTypeOf(const FbxNode* pNode)
{
    const FbxNodeAttribute* pAttribute = pNode ? pNode->GetNodeAttribute() : nullptr;
    // A null node or missing attribute counts as eUnknown and falls to the default, so null stands
    // for "not converted" in every case.
    switch (pAttribute ? pAttribute->GetAttributeType() : FbxNodeAttribute::eUnknown)
    {
    case FbxNodeAttribute::eNull:
    case FbxNodeAttribute::eMesh: return "DmeDag";
    case FbxNodeAttribute::eSkeleton: return "DmeJoint";
    default: return nullptr;
    }
}

void GetGlobalPlacement(FbxNode* pNode, const FbxTime& time, Vector& position, Quaternion& orientation, Matrix3x4& matrix,
                        CFbxOutputValues& values, CFbxOutputValues::Kind_t kind)
{
    const FbxAMatrix global = pNode->EvaluateGlobalTransform(time);
    const FbxVector4 t = global.GetT();
    const FbxQuaternion q = global.GetQ();
    const CFbxOutputValues::Place_t place{"node \"%s\"", pNode->GetName()};
    // The placement is narrowed from double to float here, and the matrix is later built from the
    // narrowed values. It thus agrees with the returned position and orientation and holds
    // rotation and translation only; scale in the FBX transform does not enter it.
    position = values.NarrowVector(t.mData, kind, place);
    // A rotation with a component that is no finite float is none.
    const size_t before = values.Count(kind);
    float r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = values.Narrow(q[i], kind, place);
    // An unchanged count means that all four components were usable. If it was 4 before and is 5
    // now, one was bad and the rotation becomes none.
    orientation = values.Count(kind) == before ? Quaternion(r[0], r[1], r[2], r[3]) : Quaternion(0, 0, 0, 1);
    RadianAngles angles;
    QuaternionToRadianAngles(orientation, angles);
    RadianAnglesPositionToMatrix(angles, position, matrix);
}

// Creates the dag for a node, places it relative to its parent and links it there. Null if the
// parent, the node or the new element is missing.
CDmeDag* CDmFbxSerializer::CreateDag(CDmeDag* pParent, FbxNode* pNode, const char* pTypeName)
{
    if (!pParent || !pNode)
        return nullptr;
    const bool bParentIsModel = pParent->IsA<CDmeModel>();
    Vector position;
    Quaternion orientation;
    Matrix3x4 world;
    // The infinite time asks the SDK for the default transform, without evaluating animation
    // curves.
    GetGlobalPlacement(pNode, FBXSDK_TIME_INFINITE, position, orientation, world, m_OutputValues, CFbxOutputValues::NODE_TRANSFORMS);

    CUtlString name;
    GetNodeName(name, pNode);
    CDmeDag* pDag = GetElement<CDmeDag>(g_pDataModel->CreateElement(pTypeName, name.Get(), pParent->GetFileId()));
    if (!pDag)
        return nullptr;
    CDmeTransform* pTransform = pDag->GetTransform();
    if (pTransform)
        pTransform->SetName(pDag->GetName());

    // Directly under the model the global placement is used unchanged as the local one. The mark
    // put on such a dag is not saved.
    if (bParentIsModel)
    {
        if (CDmAttribute* pRootNode = pDag->FindOrAddAttribute("__rootNode", AT_BOOL))
        {
            pRootNode->AddFlag(FATTRIB_DONTSAVE);
            pRootNode->SetValue(true);
        }
    }
    else
    {
        // Local placement is the inverse of the parent's world transform times the node's. With an
        // unrotated parent at x = 10 and the node at x = 12, the dag gets x = 2. The inverse is
        // valid only for a matrix without scale.
        Matrix3x4 parentWorld, parentInverse, local;
        pParent->GetAbsTransform(parentWorld);
        InvertOrthonormalMatrix(parentWorld, parentInverse);
        ConcatenateTransforms(parentInverse, world, local);
        MatrixToQuaternionPosition(local, orientation, position);
        // Checked again because finite inputs can still overflow: a parent at x = -3e38 and a node
        // at x = 3e38 give a difference beyond the float range.
        m_OutputValues.CheckPlacement(position, orientation, CFbxOutputValues::NODE_TRANSFORMS,
                                      CFbxOutputValues::Place_t{"node \"%s\"", pNode->GetName()});
    }
    if (pTransform)
    {
        pTransform->SetOrientation(orientation);
        pTransform->SetPosition(position);
    }
    pParent->AddChild(pDag);
    return pDag;
}

void CDmFbxSerializer::GetNodeName(CUtlString& out, const FbxObject* pObject) const
{
    CleanName(out, pObject ? pObject->GetNameWithoutNameSpacePrefix() : "");
}

// Gives the part after the last colon: "a:b:hip" becomes "hip". A name that ends in a colon is
// kept whole, so the result is empty only for an empty or null name. The result points into pName
// and lives no longer than it.
const char* CDmFbxSerializer::WithoutNamespace(const char* pName)
{
    if (!pName)
        return "";
    const char* pColon = std::strrchr(pName, ':');
    return std::strlen(pName) > 1 && pColon && pColon[1] ? pColon + 1 : pName;
}

// The order matters: the namespace goes first, then the prefix to remove, in any letter case, and
// last the new prefix is put in front. Removing "old_" and adding "new_" turns "rig:OLD_hip" into
// "new_hip". The new prefix is added even to an empty name.
void CDmFbxSerializer::CleanName(CUtlString& out, const char* pName) const
{
    CUtlString name(WithoutNamespace(pName));
    if (!m_RemovePrefix.IsEmpty())
        if (const char* pRest = K_SkipPrefixNoCase(name.Get(), m_RemovePrefix.Get()))
            name.Set(pRest);
    if (!m_AddPrefix.IsEmpty())
    {
        CUtlString prefixed(m_AddPrefix);
        prefixed.Append(name.Get());
        name = prefixed;
    }
    out = name;
}
