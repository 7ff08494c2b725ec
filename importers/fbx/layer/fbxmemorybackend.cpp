/*
 * Serves scenes from a table keyed by path instead of reading files from disk, and holds the
 * helpers that put such scenes together. Open copies the entry's version, kind and timing, Import
 * runs the entry's build callback on the given scene, and both fail with the error set in the
 * entry, if there is one. The callback works through a builder, which creates objects in the scene
 * and connects them to their node, mesh or stack. Nodes come first, since meshes, rest placements,
 * materials and cluster links all hang on them.
 */
#include "importers/fbx/layer/fbxmemorybackend.h"

#include <cmath>

bool CFbxMemoryBackEnd::Open(const char* pPath, FbxFileInfo& info, FbxImportStatus& status)
{
    auto it = m_Files.find(pPath);
    if (it == m_Files.end())
    {
        status.Fail(eFbxErrorFileNotOpened, "File not found");
        return false;
    }
    const FbxMemoryFile& file = it->second;
    // Filled in before the error test, so an importer can still tell the version of a file it was
    // refused.
    info.m_nVersion = file.m_nVersion;
    info.m_bIsFBX = file.m_bIsFBX;
    info.m_nTimeMode = file.m_nTimeMode;
    info.m_CustomFrameRate = file.m_CustomFrameRate;
    if (file.m_nOpenError)
    {
        status.Fail(file.m_nOpenError, file.m_OpenErrorText.c_str());
        return false;
    }
    return true;
}

bool CFbxMemoryBackEnd::Import(const char* pPath, FbxFileInfo&, const FbxImportOptions& options, FbxScene& scene,
                               FbxImportStatus& status)
{
    // Counted before the lookup, so an import that fails counts too.
    ++m_nImports;
    m_LastOptions = options;
    auto it = m_Files.find(pPath);
    if (it == m_Files.end())
    {
        status.Fail(eFbxErrorFileNotOpened, "File not found");
        return false;
    }
    const FbxMemoryFile& file = it->second;
    // An entry with an import error normally leaves the scene unfilled. With m_bBuildBeforeFailing
    // the callback runs first, and the failed import leaves behind what it built.
    if (file.m_Build && (!file.m_nImportError || file.m_bBuildBeforeFailing))
    {
        CFbxSceneBuilder builder(scene);
        file.m_Build(builder);
    }
    if (file.m_nImportError)
    {
        status.Fail(file.m_nImportError, file.m_ImportErrorText.c_str());
        return false;
    }
    return true;
}

FbxQuaternion FbxEulerToQuaternion(double rx, double ry, double rz)
{
    // Angles come in degrees and are halved, as a quaternion holds the sine and cosine of half the
    // turn. X turns first, then Y, then Z: (90, 0, 0) gives about (0.707, 0, 0, 0.707), with w
    // last.
    const double kDeg = 3.14159265358979323846 / 180.0;
    const double cx = std::cos(rx * kDeg / 2), sx = std::sin(rx * kDeg / 2);
    const double cy = std::cos(ry * kDeg / 2), sy = std::sin(ry * kDeg / 2);
    const double cz = std::cos(rz * kDeg / 2), sz = std::sin(rz * kDeg / 2);
    // q = qz * qy * qx
    return FbxQuaternion(sx * cy * cz - cx * sy * sz, cx * sy * cz + sx * cy * sz, cx * cy * sz - sx * sy * cz,
                         cx * cy * cz + sx * sy * sz);
}

FbxNode* CFbxSceneBuilder::AddNode(FbxNode* pParent, const char* pName, FbxNodeAttribute::EType type, const char* pTypeName)
{
    FbxNode* pNode = m_Scene.CreateNode(pName);
    (pParent ? pParent : Root())->AddChild(pNode);
    // A mesh node's attribute is the mesh itself. A node of type eUnknown without a type name gets
    // no attribute at all.
    if (type == FbxNodeAttribute::eMesh)
        pNode->SetNodeAttribute(m_Scene.CreateMesh(pName));
    else if (type != FbxNodeAttribute::eUnknown || pTypeName)
    {
        static const char* const kNames[] = {"", "Null", "Marker", "LimbNode"};
        // The enum's value is the index, so types from 4 up, which the table lacks, get an empty
        // name unless the caller passes one.
        const char* pDefault = int(type) < 4 ? kNames[type] : "";
        pNode->SetNodeAttribute(m_Scene.CreateNodeAttribute(type, pTypeName ? pTypeName : pDefault, ""));
    }
    // SetRest overwrites link 0, so each node gets that link here.
    pNode->AddTransformLink(FbxAMatrix());
    return pNode;
}

void CFbxSceneBuilder::SetRest(FbxNode* pNode, const FbxVector4& t, const FbxVector4& euler, const FbxVector4& s)
{
    // The builder's nodes have exactly one link.
    pNode->SetTransformLinkRest(0, FbxAMatrix(t, FbxEulerToQuaternion(euler[0], euler[1], euler[2]), s));
}

void CFbxSceneBuilder::SetGeometry(FbxMesh* pMesh, const CUtlVector<double>& xyz, const CUtlVector<int>& sizes,
                                   const CUtlVector<int>& corners)
{
    // Three doubles make one point. The division drops an incomplete last one: 7 values give 2
    // points.
    pMesh->InitControlPoints(xyz.Count() / 3);
    for (int i = 0; i < xyz.Count() / 3; ++i)
        pMesh->SetControlPointAt(FbxVector4(xyz[i * 3], xyz[i * 3 + 1], xyz[i * 3 + 2], 1), i);
    pMesh->SetPolygons(sizes.Base(), sizes.Count(), corners.Base(), corners.Count());
}

FbxSurfaceMaterial* CFbxSceneBuilder::AddMaterial(FbxNode* pNode, const char* pName, const char* pDiffuseFile)
{
    FbxSurfaceMaterial* pMaterial = m_Scene.CreateMaterial(pName);
    pMaterial->ConnectTexture("DiffuseColor", nullptr);
    if (pDiffuseFile)
    {
        FbxFileTexture* pTexture = m_Scene.CreateFileTexture(pName);
        pTexture->SetFileName(pDiffuseFile);
        pMaterial->ConnectTexture("DiffuseColor", pTexture);
    }
    pNode->AddMaterial(pMaterial);
    return pMaterial;
}

FbxSkin* CFbxSceneBuilder::SkinOf(FbxMesh* pMesh)
{
    // The mesh's first skin is used again, so clusters added by several calls gather in one skin.
    if (FbxSkin* pSkin = static_cast<FbxSkin*>(pMesh->GetDeformer(0, FbxDeformer::eSkin)))
        return pSkin;
    FbxSkin* pSkin = m_Scene.CreateSkin("Skin");
    pMesh->AddDeformer(pSkin);
    return pSkin;
}

FbxBlendShape* CFbxSceneBuilder::BlendShapeOf(FbxMesh* pMesh)
{
    // Reused like the skin: further channels of the mesh join the same blend shape.
    if (FbxBlendShape* p = static_cast<FbxBlendShape*>(pMesh->GetDeformer(0, FbxDeformer::eBlendShape)))
        return p;
    FbxBlendShape* p = m_Scene.CreateBlendShape("BlendShape");
    pMesh->AddDeformer(p);
    return p;
}

FbxCluster* CFbxSceneBuilder::AddCluster(FbxMesh* pMesh, FbxNode* pLink, FbxCluster::ELinkMode mode, const CUtlVector<int>& indices,
                                         const CUtlVector<double>& weights)
{
    FbxCluster* pCluster = m_Scene.CreateCluster(pLink ? pLink->GetName() : "");
    pCluster->SetLink(pLink);
    pCluster->SetLinkMode(mode);
    // The shorter list decides: 4 indices with 3 weights store 3 pairs, and the last index is left
    // out.
    for (int i = 0; i < indices.Count() && i < weights.Count(); ++i)
        pCluster->AddControlPointIndex(indices[i], weights[i]);
    SkinOf(pMesh)->AddCluster(pCluster);
    return pCluster;
}

FbxShape* CFbxSceneBuilder::AddBlendShapeChannel(FbxMesh* pMesh, const char* pChannelName, const CUtlVector<int>& indices,
                                                 const CUtlVector<double>& offsets)
{
    // Each call makes a new channel with one target shape, both under the channel's name.
    FbxBlendShapeChannel* pChannel = m_Scene.CreateBlendShapeChannel(pChannelName);
    BlendShapeOf(pMesh)->AddBlendShapeChannel(pChannel);
    FbxShape* pShape = m_Scene.CreateShape(pChannelName);
    CUtlVector<int> ownIndices;
    CUtlVector<double> ownOffsets;
    // The call gets copies, so the caller's const lists stay as they are whatever it does with its
    // arguments.
    ownIndices.CopyArray(indices.Base(), indices.Count());
    ownOffsets.CopyArray(offsets.Base(), offsets.Count());
    pShape->SetControlPointOffsets(pMesh, ownIndices, ownOffsets);
    pChannel->AddTargetShape(pShape);
    return pShape;
}

FbxAnimStack* CFbxSceneBuilder::AddStack(const char* pName, FbxTime start, FbxTime stop, bool bWithLayer)
{
    FbxAnimStack* pStack = m_Scene.CreateAnimStack(pName);
    pStack->SetLocalTimeSpan(FbxTimeSpan(start, stop));
    // Without a layer the take still has its time span but nothing to hold curves.
    if (bWithLayer)
        pStack->AddLayer(m_Scene.CreateAnimLayer("BaseLayer"));
    return pStack;
}
