// The in-memory back end: files are described in the test, scenes built by a callback through
// CFbxSceneBuilder. Every branch of the reader can be reached: error ids at open and at import,
// refused objects, partial scenes, bad indices and every mapping, reference and link mode.
#pragma once
#include <functional>
#include <map>
#include <string>

#include "importers/fbx/layer/fbximporter.h"

class CFbxSceneBuilder;

struct FbxMemoryFile
{
    int m_nVersion = 7400;
    bool m_bIsFBX = true;
    int m_nTimeMode = -1;
    double m_CustomFrameRate = 0.0;
    // Nonzero: Initialize fails with this id and text.
    int m_nOpenError = 0;
    std::string m_OpenErrorText = "open failed";
    // Nonzero: Import fails with this id and text, after the builder ran when m_bBuildBeforeFailing.
    int m_nImportError = 0;
    std::string m_ImportErrorText = "import failed";
    bool m_bBuildBeforeFailing = false;
    std::function<void(CFbxSceneBuilder&)> m_Build;
};

class CFbxMemoryBackEnd : public IFbxBackEnd
{
public:
    FbxMemoryFile& AddFile(const char* pPath) { return m_Files[pPath]; }
    void Refuse(EFbxLayerObject kind, bool bRefuse = true) { m_Refused[int(kind)] = bRefuse; }
    int GetImportCount() const { return m_nImports; }
    // What the last import was asked to read.
    const FbxImportOptions& GetLastImportOptions() const { return m_LastOptions; }

    const char* GetVersionText() const override { return "FBX layer 1.0 (in memory)"; }
    bool CanCreate(EFbxLayerObject kind) override { return !m_Refused[int(kind)]; }
    bool Open(const char* pPath, FbxFileInfo& info, FbxImportStatus& status) override;
    bool Import(const char* pPath, FbxFileInfo& info, const FbxImportOptions& options, FbxScene& scene,
                FbxImportStatus& status) override;

private:
    std::map<std::string, FbxMemoryFile> m_Files;
    bool m_Refused[4] = {};
    int m_nImports = 0;
    FbxImportOptions m_LastOptions;
};

// Rotation from Euler angles in degrees, X applied first, then Y, then Z.
FbxQuaternion FbxEulerToQuaternion(double rx, double ry, double rz);

class CFbxSceneBuilder
{
public:
    explicit CFbxSceneBuilder(FbxScene& scene) : m_Scene(scene) {}
    FbxScene& Scene() { return m_Scene; }
    FbxNode* Root() { return m_Scene.GetRootNode(); }

    // A node under parent (the root when null) with one transform link; type eUnknown makes a node
    // without attribute, eMesh a node with an empty mesh.
    FbxNode* AddNode(FbxNode* pParent, const char* pName, FbxNodeAttribute::EType type, const char* pTypeName = nullptr);
    void SetRest(FbxNode* pNode, const FbxVector4& t, const FbxVector4& eulerDegrees = FbxVector4(), const FbxVector4& s = FbxVector4(1, 1, 1));

    // Control points (x, y, z triples) and polygons (sizes, then the corners' control points).
    void SetGeometry(FbxMesh* pMesh, const CUtlVector<double>& xyz, const CUtlVector<int>& sizes, const CUtlVector<int>& corners);
    FbxSurfaceMaterial* AddMaterial(FbxNode* pNode, const char* pName, const char* pDiffuseFile = nullptr);
    FbxCluster* AddCluster(FbxMesh* pMesh, FbxNode* pLink, FbxCluster::ELinkMode mode, const CUtlVector<int>& indices,
                           const CUtlVector<double>& weights);
    // A channel with one shape: offsets (x, y, z each) from the mesh at the given control points.
    FbxShape* AddBlendShapeChannel(FbxMesh* pMesh, const char* pChannelName, const CUtlVector<int>& indices,
                                   const CUtlVector<double>& offsets);
    FbxAnimStack* AddStack(const char* pName, FbxTime start, FbxTime stop, bool bWithLayer = true);

private:
    FbxSkin* SkinOf(FbxMesh* pMesh);
    FbxBlendShape* BlendShapeOf(FbxMesh* pMesh);

    FbxScene& m_Scene;
};
