// The QSK reader: a line-based text file of nodes, skeleton poses and skinned triangles, turned into
// a root element with a model (joints and one mesh) or, with animation on, a channels clip keyed per
// frame.
#pragma once
#include <cmath>

#include "datamodel/idmserializers.h"
#include "foundation/utlrbtree.h"
#include "foundation/utlstring.h"
#include "foundation/utlvector.h"
#include "mathlib/matrix.h"
#include "mathlib/vector.h"

class CDmElement;
class CDmeChannelsClip;
class CDmeFaceSet;
class CDmeJoint;
class CDmeMesh;
class CDmeModel;
class CQskLineReader;
class CUtlByteBuffer;
struct QskMeshData;

struct QskLink
{
    int m_nJointIndex;  // -1 for none
    float m_flWeight;
};

struct QskVertex
{
    Vector m_Position;
    Vector m_Normal;
    Vector2D m_TexCoord;
    int m_nLinkCount;  // 0-3
    QskLink m_Links[3];

    bool operator==(const QskVertex& other) const;
};

struct QskTriangle
{
    int m_nVertexCount;  // 0-3
    QskVertex m_Vertices[3];

    // Positions, normals and texture coordinates stay until overwritten.
    void Empty();
};

struct QskNode
{
    int m_nKey;  // the map key
    int m_nId;
    int m_nJointIndex;  // position in the sorted node list; -1 until then
    CUtlString m_Name;
    int m_nParentId;  // -1 for a root
    int m_nLine;
    CDmeJoint* m_pJoint;
};

bool QskNodeIdLess(const QskNode& a, const QskNode& b);
// Not a strict weak order (roots and children compare by different keys): only the hand-written
// merge sort of BuildJoints may use it.
bool QskNodeParentLess(const QskNode& a, const QskNode& b);

typedef CUtlRBTree<QskNode, int> QskNodeMap_t;

// The line number and name in "%s(%d) : " messages, and the node and its source line for AddNode.
struct QskNodeLine
{
    int m_nId;
    const char* m_pName;
    int m_nParentId;
    const char* m_pFileName;
    int m_nLine;
};

// Numbers of the file that are no finite floats ("nan", "inf", or beyond the float range) are read
// as 0, so that none reaches the written file; one warning per file says how many there were.
class CQskNonFiniteValues
{
public:
    // The value, or 0 for one that is no finite float: a compare per value on the way, the rare
    // value that is none counted out of line.
    float Keep(float v, int nLine) { return __builtin_expect(std::isfinite(v), 1) ? v : Zeroed(nLine); }
    // Each of the values in place. x * 0 is 0 for every finite x and NaN for any other, so one
    // compare of their sum tells whether a value needs looking at.
    template <class... Floats>
    void KeepEach(int nLine, Floats&... values)
    {
        if (__builtin_expect(((values * 0.0f) + ...) != 0.0f, 0))
            ((values = Keep(values, nLine)), ...);
    }
    // "Warning! <file>(<first line>) : values that are no finite numbers are read as 0 (<count> in the
    // file, the first on this line)".
    void Report(const char* pFileName) const;

private:
    float Zeroed(int nLine);

    int m_nCount = 0;
    int m_nFirstLine = 0;
};

class CDmQskSerializer : public IDmSerializer
{
public:
    CDmQskSerializer();
    virtual ~CDmQskSerializer();

    // IDmSerializer
    const char* GetName() const override { return "qsk"; }
    const char* GetDescription() const override { return "TARNo QSK"; }
    bool IsBinaryFormat() const override { return false; }
    bool StoresVersionInFile() const override { return true; }
    int GetCurrentVersion() const override { return 1; }
    // Writing QSK is not supported.
    bool Serialize(CUtlByteBuffer&, CDmElement*) override { return false; }
    bool Unserialize(CUtlByteBuffer& buf, const char* pEncodingName, int nEncodingVersion,
                     const char* pSourceFormatName, int nSourceFormatVersion, DmFileId_t fileid,
                     DmIdConflictMode_t idConflictResolution, CDmElement** ppRoot) override;
    const char* GetImportedFormat() const override { return nullptr; }
    int GetImportedVersion() const override { return 1; }

    // Null when the file cannot be read to its end; the int is not used.
    CDmElement* ReadQSK(const char* pPath, int nUnused = 0);
    // Files are read this many bytes at a time.
    static constexpr int kReadBlockBytes = 1 << 20;
    CDmElement* Parse(CUtlByteBuffer& buf, DmFileId_t fileid, const char* pFileName);

    // Clamped to 0 (X), 1 (Y) or 2 (Z).
    void SetUpAxis(int nAxis);
    int GetUpAxis() const { return m_nUpAxis; }
    void SetImportSkeleton(bool bImport) { m_bImportSkeleton = bImport; }
    void SetNodeNameIsFileBase(bool bFileBase) { m_bNodeNameIsFileBase = bFileBase; }
    void SetAnimation(bool bAnimation) { m_bAnimation = bAnimation; }
    void SetFrameRate(float flFramesPerSecond) { m_flFrameRate = flFramesPerSecond; }
    void SetRemovePrefix(const char* pPrefix) { m_RemovePrefix = pPrefix; }
    void SetAddPrefix(const char* pPrefix) { m_AddPrefix = pPrefix; }

    // What the lines build.
    bool AddNode(QskNodeMap_t& nodes, const QskNodeLine& node);
    void BuildJoints(QskNodeMap_t& nodes, CDmeModel* pModel, CDmeChannelsClip* pClip, const char* pFileName);
    bool CreateJoint(CDmeChannelsClip* pClip, const char* pFileName, QskNodeMap_t& nodes, CDmeModel* pModel,
                     QskNode* pNode);
    void ParseSkeletonLine(QskNodeMap_t& nodes, int nFrame, int nId, const Vector& position,
                           const RadianAngles& angles, const char* pFileName, int nLine);
    void ParseBoneLinks(QskNodeMap_t& nodes, int nParentId, QskVertex* pVertex, const char* pLine,
                        const char* pFileName, int nLine);
    CDmeMesh* CreateMesh(CDmeModel* pModel, const char* pFileName);
    void AddTriangle(CDmeMesh* pMesh, const char* pMaterial, QskTriangle* pTriangle, const char* pFileName,
                     int nLine);
    CDmeFaceSet* FindOrCreateFaceSet(CDmeMesh* pMesh, const char* pMaterial);
    static CDmeChannelsClip* FindOrCreateAnimation(CDmElement* pRoot, const char* pName);

    // The name as written on a "nodes" line, cleaned: quotes, file base, prefixes.
    CUtlString CleanNodeName(const char* pName) const;

private:
    // The text's size plans room for the vertices.
    CDmElement* ParseLines(CQskLineReader& lines, int64_t nTextBytes, DmFileId_t fileid, const char* pFileName);
    // Writes the triangles collected so far into the mesh's bind state and face sets.
    void FlushMesh();
    void FinishParse(QskNodeMap_t& nodes, CDmeModel* pModel, CDmeChannelsClip* pClip, int nLastFrame);

    // Animation: a position and an orientation channel per joint, one key of each per frame.
    void CreateJointChannels(CDmeChannelsClip* pClip, CDmeJoint* pJoint);
    void AppendJointKeys(CDmeJoint* pJoint, int nFrame);
    void SetClipStart(CDmeChannelsClip* pClip, int nFrame);
    void FinishAnimation(QskNodeMap_t& nodes, CDmeChannelsClip* pClip, int nLastFrame);

    int m_nUpAxis = 1;
    Matrix3x4 m_UpAxisMatrix;
    Matrix3x4 m_NormalMatrix;
    bool m_bImportSkeleton = false;
    bool m_bNodeNameIsFileBase = false;
    bool m_bAnimation = false;
    float m_flFrameRate = 30.0f;
    CUtlString m_RemovePrefix;
    CUtlString m_AddPrefix;

    // Live for one Parse.
    QskMeshData* m_pMeshData = nullptr;
    CQskNonFiniteValues m_NonFinite;
};

// The node's joint index; Error (fatal) for an id not in the map.
int GetNodeJointIndex(const QskNodeMap_t& nodes, int nId);
