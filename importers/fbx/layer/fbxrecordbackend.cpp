/*
 * Turns FBX bytes into an FbxScene: the head is checked for format and version, the bytes are
 * parsed into a record tree, and a reader walks that tree. Objects go into one table and
 * connections become links between indices of that table, so the reading order is objects, links,
 * then nodes, then what hangs on the nodes, then animation. Materials, textures and curves are
 * cached by object index, so users of one share it. Items that can be left out are skipped with a
 * conversion error on the scene, while an unreadable mesh, skin or shape array refuses the whole
 * import. Mesh arrays may decode on several threads; the rest runs on the caller's.
 */
#include "importers/fbx/layer/fbxrecordbackend.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "foundation/utlindexslots.h"
#include "importers/fbx/layer/fbxmappedfile.h"
#include "importers/fbx/layer/fbxrecordscan.h"
#include "platform/corert/dbg.h"
#include "platform/corert/keyedhash.h"

// Results of the scan helpers are cast straight to these enums further down, so the "unknown"
// values on both sides have to be equal; a mismatch stops the build here.
static_assert(kFbxScanUnknownMapping == FbxLayerElement::eNone && kFbxScanUnknownReference == FbxLayerElement::eUnknownReference &&
              kFbxScanUnknownLinkMode == FbxCluster::eUnknownLinkMode);

namespace
{
// Deeper node chains are cut: the element tree and its writers walk them.
constexpr int kMaxNodeDepth = 1000;
// What a coordinate of the vertex array takes as a third of a point.
constexpr size_t kPointBytesPerValue = (sizeof(FbxVector4) + 2) / 3;

struct NamedValue
{
    const char* m_pName;
    int m_nValue;
};
// Properties of a node that curves can animate, and where they go.
const NamedValue kTransformProperties[] = {
    {"Lcl Translation", FbxNodeTransform::eTranslation},   {"Lcl Rotation", FbxNodeTransform::eRotation},
    {"Lcl Scaling", FbxNodeTransform::eScaling},           {"RotationOffset", FbxNodeTransform::eRotationOffset},
    {"RotationPivot", FbxNodeTransform::eRotationPivot},   {"ScalingOffset", FbxNodeTransform::eScalingOffset},
    {"ScalingPivot", FbxNodeTransform::eScalingPivot},     {"PreRotation", FbxNodeTransform::ePreRotation},
    {"PostRotation", FbxNodeTransform::ePostRotation},     {"GeometricTranslation", FbxNodeTransform::eGeometricTranslation},
    {"GeometricRotation", FbxNodeTransform::eGeometricRotation}, {"GeometricScaling", FbxNodeTransform::eGeometricScaling},
};

// These are the vectors that hold angles. One bad component voids all three of them, because the
// remaining angles alone would be a different rotation. RotationOffset and RotationPivot are not
// listed, so for them only the bad component becomes 0.
bool IsRotation(int vector)
{
    return vector == FbxNodeTransform::eRotation || vector == FbxNodeTransform::ePreRotation ||
           vector == FbxNodeTransform::ePostRotation || vector == FbxNodeTransform::eGeometricRotation;
}

// Exact, case-sensitive search in which the first match wins. The fallback should be a value that
// no entry holds, as BindLayer does with -1, or the caller cannot tell a miss from a hit.
template <size_t N>
int ValueOfName(std::string_view s, const NamedValue (&names)[N], int fallback)
{
    for (const NamedValue& n : names)
        if (s == n.m_pName)
            return n.m_nValue;
    return fallback;
}

// The record kinds the reader acts on. Objects of kind Other are still stored, so that connections
// naming them resolve and are not counted as dangling.
enum class Kind : uint8_t
{
    Other,
    Model,
    Attribute,
    Geometry,
    Deformer,
    Material,
    Texture,
    LayeredTexture,
    Stack,
    Layer,
    CurveNode,
    Curve
};

// One entry of the object table; its index there is what links and caches refer to. Name and class
// are views, not copies, so the record tree they were read from has to outlive the entry.
struct Object
{
    // Not 0 for a stored object, since 0 stands for the scene root in connections.
    int64_t m_Id = 0;
    int m_nRecord = -1;
    Kind m_Kind = Kind::Other;
    std::string_view m_Name;  // without its class
    std::string_view m_Class; // the sub-class: "LimbNode", "Mesh", "Skin", ...
    // Connections where this object is the parent: [m_nFirstSource, m_nFirstSource + m_nSources).
    int m_nFirstSource = 0, m_nSources = 0;
    // The same for connections where this object is the child, as a range of m_DestOrder. Both
    // counts start at 0 and serve Run as write positions while it fills the ranges.
    int m_nFirstDest = 0, m_nDests = 0;
};

// One connection whose ends were both resolved; it holds indices into the object table, not file
// ids.
struct Link
{
    int m_nChild;
    int m_nParent; // -1: the scene root
    // Empty for an object-to-object link. The builders use that to tell a plain attachment from a
    // link to a named property.
    std::string_view m_Property;
};

// Array decoding jobs of one object, run side by side when their data is large enough to pay for
// the threads. Jobs touch disjoint objects and only read the record tree. Each job's array is
// charged to the file's budget as it is added, at keptBytesPerValue bytes a value, so that the
// job itself charges nothing and the same array is refused whatever order the threads run in.
class CArrayJobs
{
public:
    // Call it from one thread and before Run. A job's index is its place in the order of the Add
    // calls, which is what Run returns on failure.
    template <class F>
    void Add(const CFbxRecordTree& tree, int rec, size_t keptBytesPerValue, F&& job)
    {
        FbxScanValue v;
        // Only binary arrays add to the size that decides on threads. For a text file the sum
        // stays 0 and Run works on the calling thread alone.
        if (tree.IsBinary() && tree.GetProp(rec, 0, v))
            m_nBytes += v.m_nArrayBytes;
        // After the first refusal nothing more is counted or charged, but the job is still queued
        // so that the indices keep matching the order of the Add calls.
        size_t count = 0;
        if (m_nRefused < 0 &&
            !(tree.ArrayCount(rec, keptBytesPerValue, count) && tree.ChargeDecoded(rec, uint64_t(count) * keptBytesPerValue)))
            m_nRefused = int(m_Jobs.size());
        m_Jobs.emplace_back(std::forward<F>(job));
    }
    // The index of the first job that failed, -1 when none did. Nothing runs when an array was
    // refused as it was added.
    int Run()
    {
        if (m_nRefused >= 0)
            return m_nRefused;
        // One char per job and not vector<bool>, whose neighbouring flags share a byte: two
        // threads writing their own results would then race.
        std::vector<char> ok(m_Jobs.size(), 1);
        // hardware_concurrency may return 0 when the number is unknown, and one thread is the
        // least that can do the work.
        const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
        // At most one thread per job and eight in all. With 12 jobs on 16 hardware threads this
        // gives 8: seven started below and the calling one.
        const size_t threads = std::min<size_t>({m_Jobs.size(), hardware, 8});
        // Threads start from 4 MiB (4 << 20 = 4194304 bytes) of array data; below that the jobs
        // run one after another.
        if (threads > 1 && m_nBytes >= (size_t(4) << 20))
        {
            std::atomic<size_t> next{0};
            const auto work = [&] {
                // fetch_add hands each index to exactly one thread, and a thread leaves when it
                // draws an index past the end. A long array thus holds up only the thread that
                // drew it.
                for (size_t j; (j = next.fetch_add(1)) < m_Jobs.size();)
                    ok[j] = m_Jobs[j]();
            };
            std::vector<std::thread> pool;
            // Counting starts at 1 because the calling thread takes a share through its own call
            // of work.
            for (size_t t = 1; t < threads; ++t)
                pool.emplace_back(work);
            work();
            // The workers hold references to locals of this block and write to ok, so all of them
            // have to end before the results are read.
            for (std::thread& t : pool)
                t.join();
        }
        else
        {
            for (size_t j = 0; j < m_Jobs.size(); ++j)
                ok[j] = m_Jobs[j]();
        }
        // Every job has run by now, and the lowest failed index is returned, so the reported
        // failure does not depend on how the threads were timed.
        for (size_t j = 0; j < ok.size(); ++j)
            if (!ok[j])
                return int(j);
        return -1;
    }

private:
    std::vector<std::function<bool()>> m_Jobs;
    size_t m_nBytes = 0;
    // Index of the first job whose array was refused in Add, -1 while none was.
    int m_nRefused = -1;
};

// Object ids to the objects' indices, under the keyed hash; a slot's id is read from its object.
template <class Object>
class CObjectIdIndex
{
public:
    // Keeps a reference to the vector itself, not to its elements, so the vector may grow between
    // calls but has to outlive the index.
    explicit CObjectIdIndex(const CUtlVector<Object>& objects) : m_Objects(objects) {}

    // Records the index of the object with this id, which has none yet.
    void Add(int64_t nId, int nIndex)
    {
        if (!m_Slots.Reserve(m_nCount + 1))
            ::Error("CObjectIdIndex: out of memory\n");
        m_Slots.Add(HashOf(nId), nIndex);
        ++m_nCount;
    }
    // The index of the id's object, -1 when it has none.
    int Find(int64_t nId) const
    {
        // Two ids can share a 32-bit hash, so a slot counts as a match only when the object it
        // points to has this very id.
        return m_Slots.Find(HashOf(nId), [&](int nIndex) { return m_Objects[nIndex].m_Id == nId; });
    }

private:
    // Ids are whatever the file states; the key keeps a file from choosing ids that all fall on
    // the same slots. The result is cut to 32 bits.
    static uint32_t HashOf(int64_t nId) { return uint32_t(KeyedHashWords(uint64_t(nId), 0, 1)); }

    const CUtlVector<Object>& m_Objects;
    CUtlIndexSlots m_Slots;
    int m_nCount = 0;
};

// Builds one scene from one record tree. An instance is meant for a single Run, since its tables
// and counters are not reset, and it keeps references to all its arguments, which have to outlive
// it. Scene objects are made through the scene; the pointers kept here are only for lookup.
class CGraphReader
{
public:
    CGraphReader(const CFbxRecordTree& tree, FbxScene& scene, FbxFileInfo& info, const FbxImportOptions& options,
                 FbxImportStatus& status)
        : m_Tree(tree), m_Scene(scene), m_Info(info), m_Options(options), m_Status(status)
    {
    }
    // Returns false when the file is refused, with the reason in the status. The scene may then
    // already hold some nodes and attributes.
    bool Run();

private:
    // Records and properties.
    void ReadDefinitions(int rec);
    void ReadObjects(int rec);
    void ReadConnections(int rec);
    // The property record "P" of an object or, failing that, of its type's template; -1 when none.
    int FindProperty(int object, std::string_view name) const;
    // With bCount, adds the records it walked to walked.
    template <bool bCount = false>
    int FindInProperties(int props, std::string_view name, size_t* pWalked = nullptr) const;
    // Values of properties that are no finite numbers are read as 0 and counted; a rotation holding
    // one is read as none.
    bool PropertyVector(int object, std::string_view name, bool bRotation, FbxVector4& out) const;
    bool PropertyNumber(int object, std::string_view name, double& out) const;
    // The property readers are const, so what they note here goes into mutable counters that Run
    // reports at the end.
    void NoteNonFiniteProperty(int rec, size_t count) const;
    bool PropertyInt(int object, std::string_view name, int64_t& out) const;
    void Error(const char* pFormat, ...);
    // Refuses the file for an array that could not be read, as the record tree tells why.
    void FailArray(const char* pFallback);

    // Connections of an object.
    template <class F>
    void ForEachSource(int object, F&& f) const
    {
        // Calls f with each child and its property name, in the order the connections stand in the
        // file. It works only after Run has sorted the links, and f cannot stop the loop, so
        // callbacks test m_bFailed or an "already found" value themselves.
        const Object& o = m_Objects[object];
        for (int i = 0; i < o.m_nSources; ++i)
        {
            const Link& l = m_Links[m_SourceOrder[o.m_nFirstSource + i]];
            f(l.m_nChild, l.m_Property);
        }
    }
    template <class F>
    void ForEachDest(int object, F&& f) const
    {
        const Object& o = m_Objects[object];
        for (int i = 0; i < o.m_nDests; ++i)
        {
            // The scene root is no object.
            const Link& l = m_Links[m_DestOrder[o.m_nFirstDest + i]];
            if (l.m_nParent >= 0)
                f(l.m_nParent, l.m_Property);
        }
    }

    // Scene building.
    void BuildNodes();
    FbxNodeTransform ReadTransform(int model) const;
    void BuildAttribute(int model, FbxNode* pNode);
    bool BuildMesh(int model, int geometry, FbxNode* pNode);
    bool ReadPolygons(int rec, FbxMesh* pMesh) const;
    bool ReadControlPoints(int rec, FbxMesh* pMesh) const;
    template <class TElement>
    void ReadLayerElement(int rec, TElement* pElement, const char* pDirect, const char* pIndex, int width, CArrayJobs& jobs);
    void BuildMaterials(int model, FbxNode* pNode);
    FbxTexture* BuildTexture(int texture, int depth);
    void BuildSkins(int geometry, FbxMesh* pMesh, const char* pMeshName);
    void BuildBlendShapes(int geometry, FbxMesh* pMesh, const FbxAMatrix* pGeometric);
    void BuildAnimation();
    // Binds the curves of a layer's curve nodes to the properties they drive; first and last take
    // the earliest and latest key times of the curves.
    void BindLayer(int layer, FbxAnimLayer* pLayer, int64_t& first, int64_t& last);
    FbxAnimCurve* BuildCurve(int curve);
    void ApplyGeometric(FbxMesh* pMesh, const FbxAMatrix& geometric);

    const CFbxRecordTree& m_Tree;
    FbxScene& m_Scene;
    FbxFileInfo& m_Info;
    const FbxImportOptions& m_Options;
    FbxImportStatus& m_Status;
    // Set once an array failure refuses the file and not cleared again. Loops and callbacks test
    // it to skip work whose result would be thrown away.
    bool m_bFailed = false;

    // Type names come from the file: a keyed hash, so that it cannot pile them into one bucket. The
    // map keeps each entry's hash and compares keys on its bucket walks; those compares count as probes.
    struct CountedEqual
    {
        bool operator()(std::string_view a, std::string_view b) const
        {
            CountHashTableProbes(1);
            return a == b;
        }
    };
    using CNameIndex = std::unordered_map<std::string_view, int, KeyedTextHash, CountedEqual>;
    // A type's template: its Properties70 record, and its "P" records by name, the first of each
    // name. Every object that leaves a property unset looks it up there, and a template may hold
    // any number of records: lookups walk it until they have walked it kTemplateWalksBeforeIndex
    // times over together, then it is indexed, which costs about as much. Files with few objects of
    // a type never pay for the index, and no file pays more than twice what it needs.
    static constexpr size_t kTemplateWalksBeforeIndex = 8;
    struct Template
    {
        int m_nProps = -1;
        // Counts each record under Properties70, not just the "P" ones, since a walk has to step
        // over all of them.
        size_t m_nRecords = 0;
        // Records stepped over by lookups so far, summed over all objects of the type.
        size_t m_nWalked = 0;
        bool m_bIndexed = false;
        CNameIndex m_ByName;
    };
    // Mutable because const lookups build the index on demand. The array jobs read no properties,
    // so this state is touched by one thread only.
    mutable std::unordered_map<std::string_view, Template, KeyedTextHash, CountedEqual> m_Templates; // by object type
    CUtlVector<Object> m_Objects;
    CObjectIdIndex<Object> m_Ids{m_Objects};
    CUtlVector<Link> m_Links;
    // Positions in m_Links, grouped by parent in the first and by child in the second. Links to
    // the scene root appear only in the second.
    CUtlVector<int> m_SourceOrder, m_DestOrder;
    // One entry per object; null for everything that is not a model, and for models that were cut
    // or do not hang under the root.
    CUtlVector<FbxNode*> m_NodeOfObject;
    // Caches by object index. A texture, material or curve with several users is built at its
    // first use and shared after that.
    std::unordered_map<int, FbxTexture*> m_Textures;
    std::unordered_map<int, FbxSurfaceMaterial*> m_Materials;
    std::unordered_map<int, FbxAnimCurve*> m_Curves;
    int m_nDangling = 0;
    int m_nRepeatedIds = 0;
    int m_nFirstRepeatedId = -1; // the record of the first object skipped for its id
    mutable size_t m_nNonFiniteProperties = 0;
    mutable int m_nFirstNonFiniteProperty = -1; // its "P" record
};

// Adds a formatted message to the scene without failing the import; text beyond 511 characters is
// cut. Within the class this name hides the global ::Error, which CObjectIdIndex calls with its
// full name.
void CGraphReader::Error(const char* pFormat, ...)
{
    char buf[512];
    va_list args;
    va_start(args, pFormat);
    std::vsnprintf(buf, sizeof(buf), pFormat, args);
    va_end(args);
    m_Scene.AddConversionError(buf);
}

void CGraphReader::FailArray(const char* pFallback)
{
    // The tree's own message is preferred, as it was recorded where the array failed; the caller's
    // text serves only when there is none. The local string keeps the characters alive until Fail
    // has been called.
    const CUtlString why = m_Tree.ArrayError();
    m_Status.Fail(eFbxErrorFileCorrupted, why.IsEmpty() ? pFallback : why.Get());
    m_bFailed = true;
}

bool CGraphReader::Run()
{
    for (int rec = m_Tree.FirstChild(-1); rec >= 0; rec = m_Tree.NextSibling(rec))
    {
        const std::string_view name = m_Tree.Name(rec);
        if (name == "Definitions")
            ReadDefinitions(rec);
        else if (name == "GlobalSettings")
            FbxScanGlobalSettings(m_Tree, rec, m_Info.m_nTimeMode, m_Info.m_CustomFrameRate);
    }
    // Objects and Connections get a pass each, so that links find their objects even when the
    // Connections section comes first in the file. Repeated sections are read one after another
    // into the same tables.
    for (int rec = m_Tree.FirstChild(-1); rec >= 0; rec = m_Tree.NextSibling(rec))
        if (m_Tree.Name(rec) == "Objects")
            ReadObjects(rec);
    for (int rec = m_Tree.FirstChild(-1); rec >= 0; rec = m_Tree.NextSibling(rec))
        if (m_Tree.Name(rec) == "Connections")
            ReadConnections(rec);
    if (m_nRepeatedIds)
    {
        FbxScanValue id;
        m_Tree.GetProp(m_nFirstRepeatedId, 0, id);
        Error("FBX objects repeat the ids of earlier objects (%d, the first %lld in %s), they are skipped", m_nRepeatedIds,
              (long long)id.AsInt(), m_Tree.DescribeRecord(m_nFirstRepeatedId).Get());
    }
    if (m_nDangling)
        Error("FBX connections name %d objects the file does not hold, they are skipped", m_nDangling);

    // Connections by parent and by child, each in file order.
    const int n = m_Objects.Count();
    // A counting sort: degrees are counted one place to the right, then summed into start
    // positions. Take three objects and links with parents 0, 2, 0: the counts {0, 2, 0, 1} become
    // {0, 2, 2, 3}, the ranges start at 0, 2 and 2, and m_SourceOrder ends as {0, 2, 1}.
    CUtlVector<int> sourceCount, destCount;
    sourceCount.SetCount(n + 1);
    destCount.SetCount(n + 1);
    for (int i = 0; i <= n; ++i)
        sourceCount[i] = destCount[i] = 0;
    for (const Link& l : m_Links)
    {
        // A link to the scene root has no parent object to be listed under. It is counted on the
        // child's side only.
        if (l.m_nParent >= 0)
            ++sourceCount[l.m_nParent + 1];
        ++destCount[l.m_nChild + 1];
    }
    for (int i = 0; i < n; ++i)
    {
        // Entry i is final by the time it is read here, since the previous round finished it. It
        // is the start of object i's range.
        sourceCount[i + 1] += sourceCount[i];
        destCount[i + 1] += destCount[i];
        m_Objects[i].m_nFirstSource = sourceCount[i];
        m_Objects[i].m_nFirstDest = destCount[i];
    }
    // The last sum is the total number of entries, 0 when there are no objects.
    m_SourceOrder.SetCount(sourceCount[n]);
    m_DestOrder.SetCount(destCount[n]);
    for (int i = 0; i < m_Links.Count(); ++i)
    {
        const Link& l = m_Links[i];
        if (l.m_nParent >= 0)
        {
            Object& p = m_Objects[l.m_nParent];
            // Links are visited in file order and appended to their range, so each range keeps
            // that order. The count doubles as the write position and ends as the size of the
            // range.
            m_SourceOrder[p.m_nFirstSource + p.m_nSources++] = i;
        }
        Object& c = m_Objects[l.m_nChild];
        m_DestOrder[c.m_nFirstDest + c.m_nDests++] = i;
    }

    BuildNodes();
    if (m_bFailed)
        return false;
    // Has to follow the nodes, because curves are bound to nodes that exist and take the values of
    // axes without a curve from their transforms.
    BuildAnimation();
    // Reported last, as both the node and the animation step read properties and add to the count.
    if (m_nNonFiniteProperties)
        Error("FBX properties hold values that are no finite numbers (%zu, the first in %s), they are read as 0, a rotation "
              "holding one as none",
              m_nNonFiniteProperties, m_Tree.DescribeRecord(m_nFirstNonFiniteProperty).Get());
    // The animation step can still refuse the file, when a curve goes past the memory budget.
    return !m_bFailed;
}

// Notes for each object type where its template's properties stand. The type name is later matched
// with an object's record name, such as "Model". Records are only counted here; the index by name
// waits until lookups call for it.
void CGraphReader::ReadDefinitions(int rec)
{
    for (int type = m_Tree.FirstChild(rec); type >= 0; type = m_Tree.NextSibling(type))
    {
        FbxScanValue name;
        if (m_Tree.Name(type) != "ObjectType" || !m_Tree.GetProp(type, 0, name))
            continue;
        const int tmpl = m_Tree.FindChild(type, "PropertyTemplate");
        const int props = tmpl >= 0 ? m_Tree.FindChild(tmpl, "Properties70") : -1;
        if (props < 0)
            continue;
        // The first template of a type is kept.
        const auto [it, bNew] = m_Templates.try_emplace(name.m_Text);
        if (!bNew)
            continue;
        it->second.m_nProps = props;
        for (int p = m_Tree.FirstChild(props); p >= 0; p = m_Tree.NextSibling(p))
            ++it->second.m_nRecords;
    }
}

// Fills the object table. A record without a first value is skipped, since nothing could connect
// to it, while a missing name or class is tolerated.
void CGraphReader::ReadObjects(int objectsRec)
{
    for (int rec = m_Tree.FirstChild(objectsRec); rec >= 0; rec = m_Tree.NextSibling(rec))
    {
        FbxScanValue id, name, cls;
        if (!m_Tree.GetProp(rec, 0, id))
            continue;
        m_Tree.GetProp(rec, 1, name);
        m_Tree.GetProp(rec, 2, cls);
        const std::string_view kind = m_Tree.Name(rec);
        Object o;
        o.m_Id = id.AsInt();
        o.m_nRecord = rec;
        o.m_Name = FbxScanObjectName(name.m_Text);
        o.m_Class = cls.m_Text;
        if (kind == "Model")
            o.m_Kind = Kind::Model;
        else if (kind == "NodeAttribute")
            o.m_Kind = Kind::Attribute;
        else if (kind == "Geometry")
            o.m_Kind = Kind::Geometry;
        else if (kind == "Deformer")
            o.m_Kind = Kind::Deformer;
        else if (kind == "Material")
            o.m_Kind = Kind::Material;
        else if (kind == "Texture")
            o.m_Kind = Kind::Texture;
        else if (kind == "LayeredTexture")
            o.m_Kind = Kind::LayeredTexture;
        else if (kind == "AnimationStack")
            o.m_Kind = Kind::Stack;
        else if (kind == "AnimationLayer")
            o.m_Kind = Kind::Layer;
        else if (kind == "AnimationCurveNode")
            o.m_Kind = Kind::CurveNode;
        else if (kind == "AnimationCurve")
            o.m_Kind = Kind::Curve;
        // The root's id never names an object; a repeated id keeps its first object.
        if (o.m_Id == 0)
            continue;
        if (m_Ids.Find(o.m_Id) >= 0)
        {
            // Only the first repeat is remembered for the message, the others are counted.
            // Connections that use the id go to the object that had it first.
            if (m_nRepeatedIds++ == 0)
                m_nFirstRepeatedId = rec;
            continue;
        }
        // AddToTail runs before Add is entered, so the object is already in the table when its
        // slot is made. Lookups compare ids through the table and rely on that.
        m_Ids.Add(o.m_Id, m_Objects.AddToTail(o));
    }
}

// Resolves the ids of each "C" record to table indices. The values are the type, the child, the
// parent and, for "OP", the property of the parent that the child drives: "OP", 5, 3,
// "DiffuseColor" attaches object 5 to that property of object 3.
void CGraphReader::ReadConnections(int rec)
{
    for (int c = m_Tree.FirstChild(rec); c >= 0; c = m_Tree.NextSibling(c))
    {
        FbxScanValue type, child, parent, prop;
        if (m_Tree.Name(c) != "C" || !m_Tree.GetProp(c, 0, type) || !m_Tree.GetProp(c, 1, child) || !m_Tree.GetProp(c, 2, parent))
            continue;
        const bool bProperty = type.m_Text == "OP";
        if (!bProperty && type.m_Text != "OO")
            continue;
        if (bProperty)
            m_Tree.GetProp(c, 3, prop);
        const int ci = m_Ids.Find(child.AsInt());
        const int64_t parentId = parent.AsInt();
        // Parent id 0 is the scene root and is stored as -1. Find also answers -1 for an unknown
        // id, so the test below looks at parentId again to keep the two apart.
        const int pi = parentId ? m_Ids.Find(parentId) : -1;
        if (ci < 0 || (parentId && pi < 0))
        {
            // Counts connections: one with both ends unknown adds one, not two.
            ++m_nDangling;
            continue;
        }
        // An object connected to itself is dropped silently, so a callback is not handed the
        // object it is walking.
        if (parentId && pi == ci)
            continue;
        m_Links.AddToTail(Link{ci, pi, bProperty ? prop.m_Text : std::string_view()});
    }
}

// Returns the first "P" record with this name, or -1, also when props is -1. The counting variant
// exists for templates, whose walks are measured; it needs a non-null pWalked.
template <bool bCount>
int CGraphReader::FindInProperties(int props, std::string_view name, size_t* pWalked) const
{
    for (int p = props >= 0 ? m_Tree.FirstChild(props) : -1; p >= 0; p = m_Tree.NextSibling(p))
    {
        if constexpr (bCount)
            ++*pWalked;
        FbxScanValue key;
        if (m_Tree.GetProp(p, 0, key) && key.m_Text == name && m_Tree.Name(p) == "P")
            return p;
    }
    return -1;
}

// The object's own properties win over the template of its type. Own properties are walked on each
// call; only templates get an index.
int CGraphReader::FindProperty(int object, std::string_view name) const
{
    const Object& o = m_Objects[object];
    const int own = m_Tree.FindChild(o.m_nRecord, "Properties70");
    const int found = own >= 0 ? FindInProperties(own, name) : -1;
    if (found >= 0)
        return found;
    if (m_Templates.empty())
        return -1;
    // Objects and templates meet by type name: the name of the object's record is the key the
    // template was stored under.
    const auto t = m_Templates.find(m_Tree.Name(o.m_nRecord));
    if (t == m_Templates.end())
        return -1;
    Template& tmpl = t->second;
    // With 100 records the walks may add up to 800. Eight lookups of a name the template lacks use
    // that up, and the ninth builds the index. A template without records goes straight to an
    // empty index.
    if (!tmpl.m_bIndexed && tmpl.m_nWalked < kTemplateWalksBeforeIndex * tmpl.m_nRecords)
        return FindInProperties<true>(tmpl.m_nProps, name, &tmpl.m_nWalked);
    if (!tmpl.m_bIndexed)
    {
        tmpl.m_bIndexed = true;
        for (int p = m_Tree.FirstChild(tmpl.m_nProps); p >= 0; p = m_Tree.NextSibling(p))
        {
            FbxScanValue key;
            // emplace leaves an existing key alone, so the first record of a name wins, just as in
            // the walk. Both ways have to agree, or an answer would change once the index exists.
            if (m_Tree.Name(p) == "P" && m_Tree.GetProp(p, 0, key))
                tmpl.m_ByName.emplace(key.m_Text, p);
        }
    }
    const auto p = tmpl.m_ByName.find(name);
    return p != tmpl.m_ByName.end() ? p->second : -1;
}

void CGraphReader::NoteNonFiniteProperty(int rec, size_t count) const
{
    if (m_nNonFiniteProperties == 0)
        m_nFirstNonFiniteProperty = rec;
    m_nNonFiniteProperties += count;
}

// Reads three numbers from position 4 of the record on; position 0 holds the name. A missing
// property leaves out untouched, while a short one overwrites only the components it has and
// returns false.
bool CGraphReader::PropertyVector(int object, std::string_view name, bool bRotation, FbxVector4& out) const
{
    const int p = FindProperty(object, name);
    FbxScanValue v;
    if (p < 0)
        return false;
    int k = 0;
    size_t bad = 0;
    for (; k < 3 && m_Tree.GetProp(p, 4 + k, v); ++k)
    {
        const double d = v.AsDouble();
        const bool bFinite = std::isfinite(d);
        // Counts the values that are no finite numbers, as a bool adds 0 or 1.
        bad += !bFinite;
        out[k] = bFinite ? d : 0.0;
    }
    if (bad)
    {
        NoteNonFiniteProperty(p, bad);
        // One bad angle voids the rotation: (90, NaN, 0) becomes (0, 0, 0) and not a turn of 90
        // degrees about X. The fourth component is kept.
        if (bRotation)
            out = FbxVector4(0, 0, 0, out[3]);
    }
    return k == 3;
}

// Returns false and leaves out alone when the property is missing. A value that is not finite
// still returns true, with out set to 0, so a caller who must know has to compare
// m_nNonFiniteProperties before and after, as BindLayer does.
bool CGraphReader::PropertyNumber(int object, std::string_view name, double& out) const
{
    FbxScanValue v;
    const int p = FindProperty(object, name);
    if (p < 0 || !m_Tree.GetProp(p, 4, v))
        return false;
    out = v.AsDouble();
    if (!std::isfinite(out))
    {
        NoteNonFiniteProperty(p, 1);
        out = 0.0;
    }
    return true;
}

// Like PropertyNumber for whole numbers: out changes only when true is returned, so callers can
// set their default beforehand.
bool CGraphReader::PropertyInt(int object, std::string_view name, int64_t& out) const
{
    FbxScanValue v;
    const int p = FindProperty(object, name);
    if (p < 0 || !m_Tree.GetProp(p, 4, v))
        return false;
    out = v.AsInt();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Nodes.

FbxNodeTransform CGraphReader::ReadTransform(int model) const
{
    FbxNodeTransform t;
    // Results are ignored on purpose: a property that neither the object nor its template has
    // leaves the default of FbxNodeTransform in place.
    for (const NamedValue& p : kTransformProperties)
        PropertyVector(model, p.m_pName, IsRotation(p.m_nValue), t.m_Vectors[p.m_nValue]);
    int64_t v = 0;
    // The value selects one of six orders, 0 to 5. Anything else is ignored and the default stays.
    if (PropertyInt(model, "RotationOrder", v) && v >= 0 && v <= 5)
        t.m_nRotationOrder = int(v);
    if (PropertyInt(model, "RotationActive", v))
        t.m_bRotationActive = v != 0;
    // Set before the lookup, so that a missing or out-of-range InheritType ends up as this mode.
    t.m_nInheritType = FbxNodeTransform::eInheritRrSs;
    if (PropertyInt(model, "InheritType", v) && v >= 0 && v <= 2)
        t.m_nInheritType = int(v);
    return t;
}

void CGraphReader::BuildNodes()
{
    // Each model's parent: its first model (or root) connection that makes no cycle.
    const int n = m_Objects.Count();
    // The value -2 also marks a model as still free: the first usable link places it, and later
    // ones are ignored.
    CUtlVector<int> parent; // -1 root, -2 none
    parent.SetCount(n);
    for (int i = 0; i < n; ++i)
        parent[i] = -2;
    CUtlVector<CUtlVector<int>> children;
    children.SetCount(n);
    CUtlVector<int> rootChildren;
    int cycles = 0;
    for (const Link& l : m_Links)
    {
        // Only plain links place a node. A model linked to a named property of another object is
        // not its child.
        if (m_Objects[l.m_nChild].m_Kind != Kind::Model || !l.m_Property.empty() || parent[l.m_nChild] != -2)
            continue;
        if (l.m_nParent < 0)
        {
            parent[l.m_nChild] = -1;
            rootChildren.AddToTail(l.m_nChild);
            continue;
        }
        if (m_Objects[l.m_nParent].m_Kind != Kind::Model)
            continue;
        // Walk up from the new parent: meeting the child would close a loop. The walk stops past
        // the deepest level kept: a loop above it could only hold nodes that are cut anyway, and
        // nodes on a loop never reach the root, so they are never built.
        bool bCycle = false;
        int steps = 0;
        // The walk ends at the root (-1) or at a model without parent yet (-2). Example: B is
        // placed under A, then a link asks for A under B. Starting at B the walk moves to A, which
        // is the child itself, so the link is skipped.
        for (int p = l.m_nParent; p >= 0 && steps <= kMaxNodeDepth; p = parent[p], ++steps)
        {
            if (p == l.m_nChild)
            {
                bCycle = true;
                break;
            }
        }
        if (bCycle)
        {
            ++cycles;
            // The child keeps -2, so a later connection can still give it a parent. Without one it
            // is not reached from the root and gets no node.
            continue;
        }
        parent[l.m_nChild] = l.m_nParent;
        children[l.m_nParent].AddToTail(l.m_nChild);
    }
    if (cycles)
        Error("FBX model connections that would make a cycle are skipped (%d)", cycles);

    // Nodes depth first from the root, children in connection order.
    m_NodeOfObject.SetCount(n);
    for (int i = 0; i < n; ++i)
        m_NodeOfObject[i] = nullptr;
    // An explicit stack instead of recursion, so a deep file does not use up the call stack. The
    // parent node is carried along because it was created before its children were pushed.
    struct Item
    {
        int m_nModel;
        FbxNode* m_pParent;
        int m_nDepth;
    };
    CUtlVector<Item> stack;
    // Pushed backwards, so that the first connected child is popped first. Nodes directly under
    // the root have depth 1.
    for (int i = rootChildren.Count() - 1; i >= 0; --i)
        stack.AddToTail(Item{rootChildren[i], m_Scene.GetRootNode(), 1});
    CUtlVector<int> order;
    int tooDeep = 0;
    while (!stack.IsEmpty())
    {
        const Item item = stack.Tail();
        stack.Remove(stack.Count() - 1);
        // The children of a cut model are not pushed, so everything below it goes with it. Its
        // entry in m_NodeOfObject stays null, which skins and animation test for.
        if (item.m_nDepth > kMaxNodeDepth)
        {
            ++tooDeep;
            continue;
        }
        const Object& o = m_Objects[item.m_nModel];
        FbxNode* pNode = m_Scene.CreateNode(FbxScanString(o.m_Name).Get());
        m_NodeOfObject[item.m_nModel] = pNode;
        item.m_pParent->AddChild(pNode);
        pNode->SetTransform(ReadTransform(item.m_nModel));
        // Remembers the order in which nodes were made. Attributes follow it, and models that were
        // cut or not reached are missing from it.
        order.AddToTail(item.m_nModel);
        const CUtlVector<int>& kids = children[item.m_nModel];
        for (int i = kids.Count() - 1; i >= 0; --i)
            stack.AddToTail(Item{kids[i], pNode, item.m_nDepth + 1});
    }
    if (tooDeep)
        Error("FBX nodes deeper than %d levels are skipped with their children", kMaxNodeDepth);
    // Attributes once every node exists: skins link to nodes anywhere in the tree.
    for (int model : order)
    {
        BuildAttribute(model, m_NodeOfObject[model]);
        if (m_bFailed)
            return;
    }
}

// Gives a node its materials and its attribute. The first attribute or geometry connected without
// a property name decides, and later ones are ignored.
void CGraphReader::BuildAttribute(int model, FbxNode* pNode)
{
    int attribute = -1;
    ForEachSource(model, [&](int child, std::string_view prop) {
        const Kind k = m_Objects[child].m_Kind;
        if (attribute < 0 && prop.empty() && (k == Kind::Attribute || k == Kind::Geometry))
            attribute = child;
    });
    // Comes before the early returns below, so that nodes without a mesh get their materials too.
    BuildMaterials(model, pNode);
    const Object& m = m_Objects[model];
    if (attribute >= 0 && m_Objects[attribute].m_Kind == Kind::Geometry && m_Objects[attribute].m_Class == "Mesh")
    {
        // Without geometry the node stays a mesh node, its arrays never decoded.
        if (!m_Options.m_bGeometry)
            pNode->SetNodeAttribute(m_Scene.CreateMesh(FbxScanString(m_Objects[attribute].m_Name).Get()));
        else if (!BuildMesh(model, attribute, pNode))
            m_bFailed = true;
        return;
    }
    // A model without attribute object still says what it is in its own type.
    const std::string_view type = attribute >= 0 ? m_Objects[attribute].m_Class : m.m_Class;
    // Nothing tells what the node is, so it stays without attribute.
    if (type.empty())
        return;
    const CUtlString typeName = FbxScanString(type);
    const FbxNodeAttribute::EType t = FbxNodeAttribute::TypeFromName(typeName.Get());
    if (t == FbxNodeAttribute::eMesh)
    {
        // A mesh model without geometry: an empty mesh.
        pNode->SetNodeAttribute(m_Scene.CreateMesh(FbxScanString(m.m_Name).Get()));
        return;
    }
    const std::string_view name = attribute >= 0 ? m_Objects[attribute].m_Name : std::string_view();
    pNode->SetNodeAttribute(m_Scene.CreateNodeAttribute(t, typeName.Get(), FbxScanString(name).Get()));
}

// Adds the materials in connection order. That order matters: the material layer of a mesh holds
// indices into its node's list.
void CGraphReader::BuildMaterials(int model, FbxNode* pNode)
{
    ForEachSource(model, [&](int child, std::string_view prop) {
        if (m_Objects[child].m_Kind != Kind::Material || !prop.empty())
            return;
        auto it = m_Materials.find(child);
        if (it == m_Materials.end())
        {
            FbxSurfaceMaterial* pMaterial = m_Scene.CreateMaterial(FbxScanString(m_Objects[child].m_Name).Get());
            // Names DiffuseColor with no texture before the file's own links are followed, so that
            // the call is made for materials without any texture as well.
            pMaterial->ConnectTexture("DiffuseColor", nullptr);
            ForEachSource(child, [&](int texture, std::string_view property) {
                const Kind k = m_Objects[texture].m_Kind;
                // A texture linked without a property name is ignored, as there is no telling what
                // it would colour.
                if (!property.empty() && (k == Kind::Texture || k == Kind::LayeredTexture))
                    pMaterial->ConnectTexture(FbxScanString(property).Get(), BuildTexture(texture, 0));
            });
            it = m_Materials.emplace(child, pMaterial).first;
        }
        pNode->AddMaterial(it->second);
    });
}

// Returns the cached texture, or builds it. Callers outside pass depth 0; the layers of a layered
// texture come in with depth 1.
FbxTexture* CGraphReader::BuildTexture(int texture, int depth)
{
    auto it = m_Textures.find(texture);
    if (it != m_Textures.end())
        return it->second;
    const Object& o = m_Objects[texture];
    const CUtlString name = FbxScanString(o.m_Name);
    if (o.m_Kind == Kind::LayeredTexture)
    {
        FbxLayeredTexture* pLayered = m_Scene.CreateLayeredTexture(name.Get());
        m_Textures[texture] = pLayered;
        // Layered textures hold plain textures; deeper nesting is not followed.
        ForEachSource(texture, [&](int child, std::string_view) {
            // Only plain textures are taken as layers, and those do not recurse, so depth stays at
            // 0 or 1 and layered textures that contain each other cannot loop.
            if (depth == 0 && m_Objects[child].m_Kind == Kind::Texture)
                pLayered->AddTexture(BuildTexture(child, depth + 1));
        });
        return pLayered;
    }
    FbxFileTexture* pFile = m_Scene.CreateFileTexture(name.Get());
    FbxScanValue file;
    // FileName is preferred; RelativeFilename serves when FileName is missing or empty. With
    // neither, no file name is set.
    if (m_Tree.GetProp(m_Tree.FindChild(o.m_nRecord, "FileName"), 0, file) && !file.m_Text.empty())
        pFile->SetFileName(FbxScanString(file.m_Text).Get());
    else if (m_Tree.GetProp(m_Tree.FindChild(o.m_nRecord, "RelativeFilename"), 0, file))
        pFile->SetFileName(FbxScanString(file.m_Text).Get());
    m_Textures[texture] = pFile;
    return pFile;
}

// ---------------------------------------------------------------------------------------------
// Meshes.

bool CGraphReader::ReadPolygons(int rec, FbxMesh* pMesh) const
{
    // Runs as a job, possibly on another thread, so it writes only to its own mesh. Corners 0, 1,
    // 2, -4, 4, 5, -7 are two polygons: the ends become 4 and 7, and the negative entries turn
    // into 3 and 6.
    CUtlVector<int> corners;
    if (rec >= 0 && !m_Tree.ReadArray(rec, corners, false))
        return false;
    // A negative index closes a polygon (its control point is ~index); an open last polygon
    // closes at the end.
    int* pCorners = corners.Base();
    const int count = corners.Count();
    // Starts at 1 when the last corner is not negative, because that polygon was left open; then
    // each closing corner adds one.
    int polygons = count && pCorners[count - 1] >= 0;
    for (int c = 0; c < count; ++c)
        polygons += pCorners[c] < 0;
    CUtlVector<int> ends;
    // The entries start uninitialised. Each is written below: one per closing corner, and the last
    // one by the open polygon if there is one.
    if (!ends.SetCountUninitialized(polygons))
        return m_Tree.RefuseArray(rec, "there is no memory for its polygons");
    int polygon = 0;
    for (int c = 0; c < count; ++c)
    {
        if (pCorners[c] < 0)
        {
            // Flipping the bits gives back the control point: ~(-4) is 3. Plain negation could not
            // mark point 0 as a closing corner, while ~0 is -1.
            pCorners[c] = ~pCorners[c];
            ends[polygon++] = c + 1;
        }
    }
    // True only for an open last polygon: corners 0, 1, 2 give one polygon ending at 3.
    if (polygon < polygons)
        ends[polygon] = count;
    pMesh->SetPolygonEnds(ends, corners);
    return true;
}

bool CGraphReader::ReadControlPoints(int rec, FbxMesh* pMesh) const
{
    // Coordinates straight into the mesh's points, three to a point and w 0.
    size_t count = 0;
    if (!m_Tree.ArrayCount(rec, kPointBytesPerValue, count))
        return false;
    // Whole points only. Ten values make three points with nine slots, and the tenth has none.
    const int cpCount = int(count / 3);
    if (!pMesh->AllocateControlPoints(cpCount))
        return m_Tree.RefuseArray(rec, "there is no memory for its values");
    FbxArraySlots<double> slots;
    // With no points there is no first element to point at, so the slots stay null with a count of
    // 0.
    slots.m_pFirst = cpCount ? pMesh->GetControlPoints()->mData : nullptr;
    slots.m_nValues = size_t(cpCount) * 3;
    // Three values are followed by one zero, the w of the point, and the stride leads to the next
    // point. The file's triples thus land in four-component vectors without a buffer in between.
    slots.m_nGroup = 3;
    slots.m_nZeros = 1;
    slots.m_nStride = sizeof(FbxVector4);
    return m_Tree.ReadArrayInto(rec, slots);
}

// Sets modes and name at once and only queues the arrays. The jobs run after this function has
// returned, so they capture the record index, the element and the width by value.
template <class TElement>
void CGraphReader::ReadLayerElement(int rec, TElement* pElement, const char* pDirect, const char* pIndex, int width, CArrayJobs& jobs)
{
    FbxScanValue v;
    if (m_Tree.GetProp(m_Tree.FindChild(rec, "MappingInformationType"), 0, v))
        pElement->SetMappingMode(FbxLayerElement::EMappingMode(FbxScanMappingMode(v.m_Text)));
    if (m_Tree.GetProp(m_Tree.FindChild(rec, "ReferenceInformationType"), 0, v))
        pElement->SetReferenceMode(FbxLayerElement::EReferenceMode(FbxScanReferenceMode(v.m_Text)));
    if (m_Tree.GetProp(m_Tree.FindChild(rec, "Name"), 0, v))
        pElement->SetName(FbxScanString(v.m_Text).Get());
    // A plain FbxLayerElement carries indices only, and pDirect is null for the material layer, so
    // this part is compiled only for elements with values of their own.
    if constexpr (!std::is_same_v<TElement, FbxLayerElement>)
    {
        const int d = m_Tree.FindChild(rec, pDirect);
        if (d >= 0)
            jobs.Add(m_Tree, d, sizeof(float), [this, d, pElement, width] {
                // Values straight into the element's storage, sized by what the data gives.
                CUtlVector<float> values;
                if (!m_Tree.ReadArray(d, values, false))
                    return false;
                // Width is 3 for normals and 2 for UVs. Eight normal values would leave a broken
                // last entry, so the array is refused, and with it the file.
                if (values.Count() % width)
                    return m_Tree.RefuseArray(d, "its values do not make whole entries");
                pElement->GetDirectArray().Swap(values);
                return true;
            });
    }
    const int i = m_Tree.FindChild(rec, pIndex);
    if (i >= 0)
        jobs.Add(m_Tree, i, sizeof(int), [this, i, pElement] {
            CUtlVector<int> index;
            const bool bOk = m_Tree.ReadArray(i, index, false);
            // Swapped in even after a failed read; that does no harm, since the failed job makes
            // BuildMesh refuse the file.
            pElement->GetIndexArray().Swap(index);
            return bOk;
        });
}

// Makes a new mesh per call, so a geometry connected to two models is built twice: the geometric
// offset belongs to the node and is worked into the points. The arrays have to be decoded before
// that offset is applied; skins and blend shapes come last.
bool CGraphReader::BuildMesh(int model, int geometry, FbxNode* pNode)
{
    const Object& g = m_Objects[geometry];
    FbxMesh* pMesh = m_Scene.CreateMesh(FbxScanString(g.m_Name).Get());
    pNode->SetNodeAttribute(pMesh);
    // Every array of the mesh decodes on its own: large ones side by side.
    CArrayJobs jobs;
    // Queued before everything else, so that a failed job 0 means the control points whenever the
    // record exists.
    const int vertices = m_Tree.FindChild(g.m_nRecord, "Vertices");
    if (vertices >= 0)
        jobs.Add(m_Tree, vertices, kPointBytesPerValue, [this, vertices, pMesh] { return ReadControlPoints(vertices, pMesh); });
    const int polygons = m_Tree.FindChild(g.m_nRecord, "PolygonVertexIndex");
    if (polygons >= 0)
        jobs.Add(m_Tree, polygons, sizeof(int), [this, polygons, pMesh] { return ReadPolygons(polygons, pMesh); });
    // Layer elements by kind in the order of their numbers.
    struct Element
    {
        int m_nRecord;
        int64_t m_nNumber;
        int m_nKind; // 0 normal, 1 UV, 2 material
    };
    std::vector<Element> elements;
    for (int c = m_Tree.FirstChild(g.m_nRecord); c >= 0; c = m_Tree.NextSibling(c))
    {
        const std::string_view name = m_Tree.Name(c);
        const int kind = name == "LayerElementNormal" ? 0 : name == "LayerElementUV" ? 1 : name == "LayerElementMaterial" ? 2 : -1;
        if (kind < 0)
            continue;
        FbxScanValue number;
        // An element without a number counts as number 0.
        elements.push_back(Element{c, m_Tree.GetProp(c, 0, number) ? number.AsInt() : 0, kind});
    }
    // By kind, then by number; the stable sort keeps file order between equals. UV 1, normal 0, UV
    // 0 are created as normal 0, UV 0, UV 1.
    std::stable_sort(elements.begin(), elements.end(), [](const Element& a, const Element& b) {
        return a.m_nKind != b.m_nKind ? a.m_nKind < b.m_nKind : a.m_nNumber < b.m_nNumber;
    });
    // The elements are created here, on one thread. The jobs then only fill the element they were
    // given and do not change the mesh's lists.
    for (const Element& e : elements)
    {
        switch (e.m_nKind)
        {
        case 0: ReadLayerElement(e.m_nRecord, pMesh->CreateElementNormal(), "Normals", "NormalsIndex", 3, jobs); break;
        case 1: ReadLayerElement(e.m_nRecord, pMesh->CreateElementUV(""), "UV", "UVIndex", 2, jobs); break;
        default: ReadLayerElement(e.m_nRecord, pMesh->CreateElementMaterial(), nullptr, "Materials", 1, jobs); break;
        }
    }
    const int failed = jobs.Run();
    if (failed >= 0)
    {
        FailArray(failed == 0 && vertices >= 0   ? "the control points of a mesh could not be read"
                  : failed <= 1 && polygons >= 0 ? "the polygons of a mesh could not be read"
                                                 : "a layer element of a mesh could not be read");
        return false;
    }
    const FbxNodeTransform* pTransform = pNode->GetTransform();
    const FbxAMatrix geometric = pTransform ? pTransform->Geometric() : FbxAMatrix();
    bool bIdentity = true;
    // An exact comparison is meant: a pure identity leaves the decoded values bit for bit as they
    // were, and any other matrix is applied.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            bIdentity &= geometric.m[r][c] == (r == c ? 1.0 : 0.0);
    if (!bIdentity)
        ApplyGeometric(pMesh, geometric);
    BuildSkins(geometry, pMesh, FbxScanString(m_Objects[model].m_Name).Get());
    // Null tells that there is no offset, which saves the transformation of each delta.
    BuildBlendShapes(geometry, pMesh, bIdentity ? nullptr : &geometric);
    return !m_bFailed;
}

// The geometric offset moves the node's own geometry: it is applied to the points and normals here,
// since nothing downstream of the layer places geometry apart from its node.
void CGraphReader::ApplyGeometric(FbxMesh* pMesh, const FbxAMatrix& g)
{
    FbxVector4* p = pMesh->GetControlPoints();
    for (int i = 0; i < pMesh->GetControlPointsCount(); ++i)
    {
        const FbxVector4 q = g.MultT(p[i]);
        // Takes the transformed position but keeps the point's own fourth component.
        p[i] = FbxVector4(q[0], q[1], q[2], p[i][3]);
    }
    // Normals by the inverse transpose: the cofactors of the 3x3 part, normalised.
    double n[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            // The cyclic indices bring the sign of each cofactor with them. There is no division
            // by the determinant, so an axis scaled to 0 causes none by zero. A scale of (2, 1, 1)
            // gives the diagonal (1, 2, 2), so a normal along (1, 1, 0) turns towards (1, 2, 0).
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            n[r][c] = g.m[r1][c1] * g.m[r2][c2] - g.m[r1][c2] * g.m[r2][c1];
        }
    for (int e = 0; e < pMesh->GetElementNormalCount(); ++e)
    {
        auto& direct = pMesh->GetElementNormal(e)->GetDirectArray();
        float* f = direct.GetLocked();
        // The count is in normals, each of them three floats in a row.
        for (int i = 0; i < direct.GetCount(); ++i)
        {
            // All three rows read the old normal, so the result is collected here before any
            // component is overwritten.
            double out[3];
            for (int r = 0; r < 3; ++r)
                out[r] = n[r][0] * f[i * 3] + n[r][1] * f[i * 3 + 1] + n[r][2] * f[i * 3 + 2];
            const double len = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
            // A normal of length 0 stays 0 instead of becoming NaN.
            for (int r = 0; r < 3; ++r)
                f[i * 3 + r] = float(len > 0 ? out[r] / len : out[r]);
        }
    }
}

// Follows the connections from geometry to skin, to cluster, to the linked model. The nodes all
// exist by then, so a bone may stand anywhere in the tree.
void CGraphReader::BuildSkins(int geometry, FbxMesh* pMesh, const char* pMeshName)
{
    ForEachSource(geometry, [&](int skin, std::string_view) {
        const Object& s = m_Objects[skin];
        if (s.m_Kind != Kind::Deformer || s.m_Class != "Skin")
            return;
        FbxSkin* pSkin = m_Scene.CreateSkin(FbxScanString(s.m_Name).Get());
        pMesh->AddDeformer(pSkin);
        ForEachSource(skin, [&](int cluster, std::string_view) {
            const Object& c = m_Objects[cluster];
            // The walk cannot be broken off, so after a failure the remaining clusters return
            // here.
            if (c.m_Kind != Kind::Deformer || c.m_Class != "Cluster" || m_bFailed)
                return;
            FbxNode* pLink = nullptr;
            ForEachSource(cluster, [&](int model, std::string_view) {
                // The first model that has a node wins. One that was cut or not reached yields
                // null, and the next one gets its chance.
                if (!pLink && m_Objects[model].m_Kind == Kind::Model)
                    pLink = m_NodeOfObject[model];
            });
            const CUtlString name = FbxScanString(c.m_Name);
            if (!pLink)
            {
                Error("FbxMesh %s: skin cluster %s has no link node, it is skipped", pMeshName, name.Get());
                return;
            }
            CUtlVector<int> indices;
            CUtlVector<double> weights;
            const int ir = m_Tree.FindChild(c.m_nRecord, "Indexes"), wr = m_Tree.FindChild(c.m_nRecord, "Weights");
            // A missing record leaves its array empty and is no failure; only an array that is
            // there but cannot be read refuses the file.
            if ((ir >= 0 && !m_Tree.ReadArray(ir, indices)) || (wr >= 0 && !m_Tree.ReadArray(wr, weights)))
            {
                FailArray("the weights of a skin cluster could not be read");
                return;
            }
            if (indices.IsEmpty())
            {
                Error("FbxMesh %s: skin clusters without control point indices are skipped", pMeshName);
                return;
            }
            if (indices.Count() != weights.Count())
                Error("FbxMesh %s: skin cluster %s has %d indices and %d weights, the unmatched ones are skipped", pMeshName,
                      name.Get(), indices.Count(), weights.Count());
            // Created only after the checks, so a skipped cluster leaves nothing behind in the
            // scene.
            FbxCluster* pCluster = m_Scene.CreateCluster(name.Get());
            FbxScanValue mode;
            if (m_Tree.GetProp(m_Tree.FindChild(c.m_nRecord, "Mode"), 0, mode))
                pCluster->SetLinkMode(FbxCluster::ELinkMode(FbxScanLinkMode(mode)));
            pCluster->SetLink(pLink);
            pCluster->SetControlPoints(indices, weights);
            pSkin->AddCluster(pCluster);
        });
    });
}

// Follows the connections from geometry to blend shape, to channel, to shape. pGeometric is the
// offset already applied to the mesh's points, or null when there is none.
void CGraphReader::BuildBlendShapes(int geometry, FbxMesh* pMesh, const FbxAMatrix* pGeometric)
{
    ForEachSource(geometry, [&](int blend, std::string_view) {
        const Object& b = m_Objects[blend];
        if (b.m_Kind != Kind::Deformer || b.m_Class != "BlendShape")
            return;
        FbxBlendShape* pBlend = m_Scene.CreateBlendShape(FbxScanString(b.m_Name).Get());
        pMesh->AddDeformer(pBlend);
        ForEachSource(blend, [&](int channel, std::string_view) {
            const Object& ch = m_Objects[channel];
            if (ch.m_Kind != Kind::Deformer || ch.m_Class != "BlendShapeChannel")
                return;
            FbxBlendShapeChannel* pChannel = m_Scene.CreateBlendShapeChannel(FbxScanString(ch.m_Name).Get());
            pBlend->AddBlendShapeChannel(pChannel);
            // Shapes in connection order: the first is the full target, others in-betweens.
            ForEachSource(channel, [&](int shape, std::string_view) {
                const Object& sh = m_Objects[shape];
                if (sh.m_Kind != Kind::Geometry || m_bFailed)
                    return;
                CUtlVector<int> indexes;
                CUtlVector<double> deltas;
                const int ir = m_Tree.FindChild(sh.m_nRecord, "Indexes"), vr = m_Tree.FindChild(sh.m_nRecord, "Vertices");
                if ((ir >= 0 && !m_Tree.ReadArray(ir, indexes)) || (vr >= 0 && !m_Tree.ReadArray(vr, deltas)))
                {
                    FailArray("a blend shape could not be read");
                    return;
                }
                // Offsets at listed control points, kept so: a shape costs what it lists.
                if (pGeometric)
                {
                    // Only deltas that have an index and all three coordinates are turned: 5
                    // indices with 14 values give min(5, 4) = 4.
                    const int n = std::min(indexes.Count(), deltas.Count() / 3);
                    for (int j = 0; j < n; ++j)
                    {
                        double* d = &deltas[j * 3];
                        double r[3];
                        // A delta is a difference between points, so only the 3x3 part applies;
                        // the offset's translation moves base and target alike and cancels out.
                        // The temporary is needed because each row reads all three old values.
                        for (int k = 0; k < 3; ++k)
                            r[k] = pGeometric->m[k][0] * d[0] + pGeometric->m[k][1] * d[1] + pGeometric->m[k][2] * d[2];
                        std::memcpy(d, r, sizeof(r));
                    }
                }
                FbxShape* pShape = m_Scene.CreateShape(FbxScanString(sh.m_Name).Get());
                pShape->SetControlPointOffsets(pMesh, indexes, deltas);
                pChannel->AddTargetShape(pShape);
            });
        });
    });
}

// ---------------------------------------------------------------------------------------------
// Animation.

FbxAnimCurve* CGraphReader::BuildCurve(int curve)
{
    // A curve that failed is cached as well, without keys, so its message appears once however
    // many properties use it.
    auto it = m_Curves.find(curve);
    if (it != m_Curves.end())
        return it->second;
    const int rec = m_Objects[curve].m_nRecord;
    CUtlVector<int> flags, refCounts;
    CUtlVector<float> data;
    const auto read = [&](const char* pName, auto& out) {
        const int r = m_Tree.FindChild(rec, pName);
        return r < 0 || m_Tree.ReadArray(r, out);
    };
    // Times and values go straight into the keys; a missing array counts as empty.
    const int timeRec = m_Tree.FindChild(rec, "KeyTime"), valueRec = m_Tree.FindChild(rec, "KeyValueFloat");
    size_t timeCount = 0, valueCount = 0;
    CUtlVector<FbxAnimCurveKey> keys;
    bool bOk = (timeRec < 0 || m_Tree.ArrayCount(timeRec, sizeof(FbxAnimCurveKey), timeCount)) &&
               (valueRec < 0 || m_Tree.ArrayCount(valueRec, sizeof(FbxAnimCurveKey), valueCount));
    // A key needs both a time and a value, so the shorter array sets the number of keys.
    const int n = int(std::min(timeCount, valueCount));
    // Charged once for whole keys, as times and values are written into the same structures.
    bOk = bOk && m_Tree.ChargeDecoded(timeRec, uint64_t(n) * sizeof(FbxAnimCurveKey));
    if (bOk && !keys.SetCountUninitialized(n))
        bOk = m_Tree.RefuseArray(timeRec, "there is no memory for its keys");
    // Reads one array into a single member of all keys, stepping by the size of a key. A missing
    // record counts as success and leaves the member alone; that happens only with no keys, since
    // a missing time or value array makes n 0.
    const auto readInto = [&](int r, auto FbxAnimCurveKey::*pMember) {
        using T = std::remove_reference_t<decltype(keys.Base()->*pMember)>;
        FbxArraySlots<T> slots;
        slots.m_pFirst = n ? &(keys.Base()->*pMember) : nullptr;
        slots.m_nValues = size_t(n);
        slots.m_nStride = sizeof(FbxAnimCurveKey);
        return r < 0 || m_Tree.ReadArrayInto(r, slots);
    };
    bOk = bOk && readInto(timeRec, &FbxAnimCurveKey::m_Time) && readInto(valueRec, &FbxAnimCurveKey::m_Value) &&
          read("KeyAttrFlags", flags) && read("KeyAttrRefCount", refCounts);
    const int dataRec = m_Tree.FindChild(rec, "KeyAttrDataFloat");
    if (bOk && dataRec >= 0)
    {
        if (!m_Tree.IsBinary() && m_Tree.GetVersion() >= 7200)
        {
            // Text files from 7.2 on write the floats' bit patterns as integers; patterns of no
            // finite number follow the rule of every other array.
            CUtlVector<int64_t> bits;
            bOk = m_Tree.ReadArray(dataRec, bits);
            data.SetCount(bits.Count());
            size_t nonFinite = 0;
            for (int i = 0; i < bits.Count(); ++i)
            {
                // The low 32 bits are the float's pattern: 1065353216 is 0x3F800000, which is 1.0.
                // memcpy reinterprets them without breaking the aliasing rules.
                const uint32_t b = uint32_t(bits[i]);
                std::memcpy(&data[i], &b, sizeof(float));
                if (!std::isfinite(data[i]))
                {
                    data[i] = 0;
                    ++nonFinite;
                }
            }
            m_Tree.NoteNonFinite(dataRec, nonFinite);
        }
        else
        {
            bOk = m_Tree.ReadArray(dataRec, data);
        }
    }
    // Made even when reading failed, because BindLayer uses the returned curve without a null
    // test. A failed curve simply has no keys.
    FbxAnimCurve* pCurve = m_Scene.CreateAnimCurve(FbxScanString(m_Objects[curve].m_Name).Get());
    m_Curves[curve] = pCurve;
    // A curve that cannot be read is skipped, but past the budget the file is refused.
    if (!bOk && m_Tree.OverBudget())
    {
        FailArray("an animation curve could not be read");
        return pCurve;
    }
    if (!bOk)
    {
        Error("FBX animation curve %lld could not be read, it is skipped", (long long)m_Objects[curve].m_Id);
        return pCurve;
    }
    // Attribute entries are shared by runs of keys.
    int entry = 0, used = 0;
    for (int i = 0; i < n; ++i)
    {
        // With counts {2, 3}, keys 0 and 1 take entry 0 and keys 2 to 4 take entry 1. A loop and
        // not a single step, so that entries with a count of 0 are passed over.
        while (entry < refCounts.Count() && used >= refCounts[entry])
        {
            ++entry;
            used = 0;
        }
        ++used;
        FbxAnimCurveKey& k = keys[i];
        // Keys beyond the last run keep using the last entry. Without any counts this is -1, and
        // the fallbacks below apply: the last flags if there are some, else linear.
        const int e = entry < refCounts.Count() ? entry : refCounts.Count() - 1;
        if (e >= 0 && e < flags.Count())
            k.m_Flags = uint32_t(flags[e]);
        else if (!flags.IsEmpty())
            k.m_Flags = uint32_t(flags.Tail());
        else
            k.m_Flags = FbxAnimCurve::eInterpolationLinear;
        // Each entry owns four floats: entry 2 reads 8 to 11 and needs at least 12 values. An
        // incomplete entry gives zeros.
        for (int d = 0; d < 4; ++d)
            k.m_Data[d] = e >= 0 && size_t(e) * 4 + 4 <= size_t(data.Count()) ? data[e * 4 + d] : 0.0f;
    }
    if (timeCount != valueCount)
        Error("FBX animation curve %lld has %zu times and %zu values, the unmatched ones are skipped",
              (long long)m_Objects[curve].m_Id, timeCount, valueCount);
    pCurve->SetKeys(keys);
    return pCurve;
}

// Goes from the layer down to its curve nodes and from each of them up to the model and property
// it drives. A curve node that drives two properties is bound to both, with the curves shared
// through the cache.
void CGraphReader::BindLayer(int layer, FbxAnimLayer* pLayer, int64_t& first, int64_t& last)
{
    ForEachSource(layer, [&](int node, std::string_view) {
        if (m_Objects[node].m_Kind != Kind::CurveNode)
            return;
        ForEachDest(node, [&](int model, std::string_view property) {
            // Models without a node have nothing to animate.
            if (m_Objects[model].m_Kind != Kind::Model || !m_NodeOfObject[model])
                return;
            const int p = ValueOfName(property, kTransformProperties, -1);
            if (p < 0)
                return;
            FbxPropertyCurves* pCurves = pLayer->AddPropertyCurves(m_NodeOfObject[model], p);
            // An axis without a curve holds the curve node's value.
            const FbxVector4& rest = m_NodeOfObject[model]->GetTransform()->m_Vectors[p];
            static const char* const kAxes[3] = {"d|X", "d|Y", "d|Z"};
            // The count before the three reads. If it has grown after them, an axis held no finite
            // number, and a rotation then falls back to 0 on all axes, the same rule as in
            // PropertyVector.
            const size_t nonFinite = m_nNonFiniteProperties;
            for (int a = 0; a < 3; ++a)
            {
                double v = rest[a];
                pCurves->m_Values[a] = PropertyNumber(node, kAxes[a], v) ? v : rest[a];
            }
            if (IsRotation(p) && m_nNonFiniteProperties != nonFinite)
                pCurves->m_Values[0] = pCurves->m_Values[1] = pCurves->m_Values[2] = 0.0;
            ForEachSource(node, [&](int curve, std::string_view axis) {
                if (m_Objects[curve].m_Kind != Kind::Curve)
                    return;
                const int a = axis == "d|X" ? 0 : axis == "d|Y" ? 1 : axis == "d|Z" ? 2 : -1;
                // The first curve connected to an axis is kept, further ones are ignored.
                if (a < 0 || pCurves->m_pCurves[a])
                    return;
                FbxAnimCurve* pCurve = BuildCurve(curve);
                pCurves->m_pCurves[a] = pCurve;
                if (pCurve->KeyGetCount())
                {
                    // Takes the first and last key as the ends of the curve, which relies on keys
                    // standing in time order. Curves without keys do not count.
                    first = std::min(first, pCurve->KeyGet(0).m_Time);
                    last = std::max(last, pCurve->KeyGet(pCurve->KeyGetCount() - 1).m_Time);
                }
            });
        });
    });
}

void CGraphReader::BuildAnimation()
{
    // Each layer of the file once, its curves bound when a stack first plays it as its base: stacks
    // that share a layer share its bindings, so many stacks over many curve nodes cost their sum.
    struct Layer_t
    {
        FbxAnimLayer* m_pLayer = nullptr;
        bool m_bBound = false;
        // Start as an empty range with the ends swapped, so that any key narrows them and an
        // untouched value shows that there were no keys.
        int64_t m_First = INT64_MAX, m_Last = INT64_MIN; // of the keys of its curves
    };
    std::unordered_map<int, Layer_t> layers;
    for (int s = 0; s < m_Objects.Count(); ++s)
    {
        if (m_Objects[s].m_Kind != Kind::Stack)
            continue;
        FbxAnimStack* pStack = m_Scene.CreateAnimStack(FbxScanString(m_Objects[s].m_Name).Get());
        int64_t start = 0, stop = 0;
        const bool bStart = PropertyInt(s, "LocalStart", start), bStop = PropertyInt(s, "LocalStop", stop);
        int64_t first = INT64_MAX, last = INT64_MIN;
        int layerNumber = 0;
        ForEachSource(s, [&](int layer, std::string_view) {
            if (m_Objects[layer].m_Kind != Kind::Layer)
                return;
            // References into an unordered_map survive later insertions, so this one stays valid
            // while the layer is bound.
            Layer_t& l = layers[layer];
            if (!l.m_pLayer)
                l.m_pLayer = m_Scene.CreateAnimLayer(FbxScanString(m_Objects[layer].m_Name).Get());
            // Each layer is listed in the stack, though only the first one gets its curves bound
            // through it.
            pStack->AddLayer(l.m_pLayer);
            // Layers above the base would blend over it by their weights; only the base is played.
            if (layerNumber++ != 0)
                return;
            if (!l.m_bBound)
            {
                // The key range stays with the layer, so the next stack that uses it as its base
                // takes the span from here without walking the curves again.
                l.m_bBound = true;
                BindLayer(layer, l.m_pLayer, l.m_First, l.m_Last);
            }
            first = std::min(first, l.m_First);
            last = std::max(last, l.m_Last);
        });
        // Without a stated span the keys give it.
        if (!bStart)
            start = first != INT64_MAX ? first : 0;
        if (!bStop)
            stop = last != INT64_MIN ? last : start;
        pStack->SetLocalTimeSpan(FbxTimeSpan(FbxTime(start), FbxTime(stop)));
    }
}

// ---------------------------------------------------------------------------------------------

class CFbxRecordBackEnd : public IFbxBackEnd
{
public:
    const char* GetVersionText() const override { return "FBX layer 2.0 (FBX 7.x from 7.1, binary and ASCII)"; }

    // Looks at the head only and parses nothing, so a damaged body shows up in Import. The 65536
    // bytes match the stretch FbxPeekFile searches, and a shorter file simply fills less of the
    // buffer.
    bool Open(const char* pPath, FbxFileInfo& info, FbxImportStatus& status) override
    {
        FILE* f = std::fopen(pPath, "rb");
        if (!f)
        {
            status.Fail(eFbxErrorFileNotOpened, "File not found or not readable");
            return false;
        }
        uint8_t head[65536];
        const size_t n = std::fread(head, 1, sizeof(head), f);
        std::fclose(f);
        FbxPeekFile(head, n, info);
        return FbxCheckVersion(info, status);
    }

    bool Import(const char* pPath, FbxFileInfo& info, const FbxImportOptions& options, FbxScene& scene,
                FbxImportStatus& status) override
    {
        // Has to stay open until the import has returned, as the record tree is parsed from its
        // data.
        CFbxMappedFile file;
        if (!file.Open(pPath))
        {
            status.Fail(eFbxErrorFileNotOpened, "File not found or not readable");
            return false;
        }
        return FbxImportFromMemory(file.Data(), file.Size(), info, scene, status, options);
    }
};
} // namespace

void FbxPeekFile(const uint8_t* pData, size_t size, FbxFileInfo& info)
{
    bool bBinary = false;
    info.m_nVersion = CFbxRecordTree::PeekVersion(pData, size, bBinary);
    info.m_bBinary = bBinary;
    const std::string_view text(reinterpret_cast<const char*>(pData), std::min<size_t>(size, 65536));
    // A binary file is known by its header, a text file by this word within the first 65536 bytes.
    info.m_bIsFBX = bBinary || text.find("FBXHeaderExtension") != std::string_view::npos;
}

// Accepts versions 7100 to 7999. The order of the tests decides the message: no FBX at all, an
// impossible number, too old, too new.
bool FbxCheckVersion(const FbxFileInfo& info, FbxImportStatus& status)
{
    if (!info.m_bIsFBX)
    {
        status.Fail(eFbxErrorUnknownFormat, "Unrecognized file format");
        return false;
    }
    char buf[160];
    if (info.m_nVersion < 1000 || info.m_nVersion > 9999)
    {
        // No FBX file has such a version: the header itself is damaged.
        if (info.m_bBinary)
            std::snprintf(buf, sizeof(buf), "header at byte 23: the version reads %d, which no FBX file has", info.m_nVersion);
        else
            std::snprintf(buf, sizeof(buf), "FBXHeaderExtension: the FBXVersion reads %d, which no FBX file has", info.m_nVersion);
        status.Fail(eFbxErrorFileCorrupted, buf);
        return false;
    }
    if (info.m_nVersion < 7100)
    {
        // The number is split for display: 6100 reads as 6.1.0.
        std::snprintf(buf, sizeof(buf), "Unsupported file version %d.%d.%d: files older than 7.1 are not read", info.m_nVersion / 1000,
                      info.m_nVersion % 1000 / 100, info.m_nVersion % 100);
        status.Fail(eFbxErrorFileVersionNotSupportedAnymore, buf);
        return false;
    }
    if (info.m_nVersion >= 8000)
    {
        std::snprintf(buf, sizeof(buf), "Unsupported file version %d.%d.%d: files newer than 7.x are not read", info.m_nVersion / 1000,
                      info.m_nVersion % 1000 / 100, info.m_nVersion % 100);
        status.Fail(eFbxErrorFileVersionNotSupportedYet, buf);
        return false;
    }
    return true;
}

// Runs the whole import from bytes. The data has to stay in place until this returns. A false
// result comes with a reason in the status, and the scene may by then be partly filled.
bool FbxImportFromMemory(const uint8_t* pData, size_t size, FbxFileInfo& info, FbxScene& scene, FbxImportStatus& status,
                         const FbxImportOptions& options)
{
    FbxPeekFile(pData, size, info);
    if (!FbxCheckVersion(info, status))
        return false;
    CFbxRecordTree tree;
    if (!tree.Parse(pData, size))
    {
        status.Fail(eFbxErrorFileCorrupted, tree.GetError());
        return false;
    }
    // A text file cut between two top-level records still parses: without its objects and their
    // links nothing of the scene is there to read.
    if (tree.FindChild(-1, "Objects") < 0 && tree.FindChild(-1, "Connections") < 0)
    {
        // Finds the last top-level record, so that the message can tell where the file breaks off.
        int last = -1;
        for (int rec = tree.FirstChild(-1); rec >= 0; rec = tree.NextSibling(rec))
            last = rec;
        char buf[320];
        std::snprintf(buf, sizeof(buf), "the file holds neither an Objects nor a Connections section: %s%s",
                      last >= 0 ? "its top-level records end with " : "it holds no records",
                      last >= 0 ? tree.DescribeRecord(last).Get() : "");
        status.Fail(eFbxErrorFileCorrupted, buf);
        return false;
    }
    // The reader has already written the status when it returns false.
    if (!CGraphReader(tree, scene, info, options, status).Run())
        return false;
    // Asked after the reader is done, since arrays are decoded, and their bad values counted, only
    // while the scene is built. Such values are no reason to refuse the file.
    if (tree.NonFiniteCount())
    {
        char buf[320];
        std::snprintf(buf, sizeof(buf),
                      "FBX arrays hold values that are no finite numbers (%zu, the first in %s), they are read as 0",
                      tree.NonFiniteCount(), tree.DescribeRecord(tree.FirstNonFiniteRecord()).Get());
        scene.AddConversionError(buf);
    }
    return true;
}

IFbxBackEnd* FbxLayer_GetRecordBackEnd()
{
    // Created on the first call and kept until the program ends; callers must not delete it. It
    // has no data members, so one instance serves everyone.
    static CFbxRecordBackEnd s_BackEnd;
    return &s_BackEnd;
}
