/*
 * Runs each reader test against FBX files held in memory and turns the imported element tree into
 * plain values that a test can compare. SetUp hands the fixture's back end to the layer before it
 * installs the FBX system, and TearDown undoes both in the opposite order. The free helpers start
 * from the root element that the reader returned: ModelOf and ClipOf look up its attributes by
 * name, and the model helpers walk the joint list. A null root or model passes through them as
 * null or an empty list, so a failed import shows up as a failed expectation.
 */
#include "tests/importers/fbx/fbxreadertest.h"

#include "elements/anim/dmeclip.h"
#include "elements/geometry/dmematerial.h"
#include "importers/fbx/fbxsystem.h"

void FbxReaderTest::SetUp()
{
    ElementTest::SetUp();
    // Must come before the install, because the manager made there keeps the back end it finds.
    FbxLayer_SetBackEnd(&m_BackEnd);
    InstallFbxSystem();
}

void FbxReaderTest::TearDown()
{
    ShutdownFbxSystem();
    // The back end is a member of the fixture, so the layer must let go of it before the fixture
    // is destroyed.
    FbxLayer_SetBackEnd(nullptr);
    FbxReader_ResetNotInitializedWarning();
    ElementTest::TearDown();
}

FbxMemoryFile& FbxReaderTest::AddFile(const char* pPath, std::function<void(CFbxSceneBuilder&)> build)
{
    FbxMemoryFile& file = m_BackEnd.AddFile(pPath);
    file.m_Build = std::move(build);
    return file;
}

void FbxReaderTest::UseFileReader()
{
    // The manager keeps the back end it was made with.
    ShutdownFbxSystem();
    FbxLayer_SetBackEnd(nullptr);
    InstallFbxSystem();
}

CDmeModel* ModelOf(const CDmElement* pRoot)
{
    const CDmAttribute* p = pRoot ? pRoot->FindAttribute("skeleton") : nullptr;
    return p ? p->GetValueElement<CDmeModel>() : nullptr;
}

CDmeDag* FindJoint(const CDmeModel* pModel, const char* pName)
{
    for (int i = 0; pModel && i < pModel->GetJointCount(); ++i)
        if (pModel->GetJoint(i) && std::string(pModel->GetJoint(i)->GetName()) == pName)
            return pModel->GetJoint(i);
    return nullptr;
}

CDmeMesh* FindMesh(const CDmeModel* pModel, const char* pName)
{
    const CDmeDag* pDag = FindJoint(pModel, pName);
    CDmeShape* pShape = pDag ? pDag->GetShape() : nullptr;
    return pShape && pShape->IsA<CDmeMesh>() ? static_cast<CDmeMesh*>(pShape) : nullptr;
}

std::vector<std::string> JointNames(const CDmeModel* pModel)
{
    std::vector<std::string> names;
    // A null joint stays in the list as an empty name, so positions match joint indices.
    for (int i = 0; pModel && i < pModel->GetJointCount(); ++i)
        names.push_back(pModel->GetJoint(i) ? pModel->GetJoint(i)->GetName() : "");
    return names;
}

std::vector<std::string> ConversionErrors(const CDmElement* pRoot)
{
    CUtlVector<CUtlString> errors;
    GetConversionErrors(pRoot, errors);
    std::vector<std::string> out;
    for (const CUtlString& e : errors)
        out.push_back(e.Get());
    return out;
}

CDmeChannelsClip* ClipOf(const CDmElement* pRoot)
{
    const CDmAttribute* pList = pRoot ? pRoot->FindAttribute("animationList") : nullptr;
    const CDmeAnimationList* p = pList ? pList->GetValueElement<CDmeAnimationList>() : nullptr;
    // Two or more clips give null, just like none.
    return p && p->GetAnimationCount() == 1 ? p->GetAnimation(0) : nullptr;
}

std::vector<int> FieldIndices(const CDmeVertexDataBase* pState, const char* pField)
{
    // For example, "positions" reads the attribute "positionsIndices".
    return FieldValues<int>(pState, (std::string(pField) + "Indices").c_str());
}

std::vector<FaceSetInfo> FaceSets(const CDmeMesh* pMesh)
{
    std::vector<FaceSetInfo> out;
    for (int i = 0; pMesh && i < pMesh->FaceSetCount(); ++i)
    {
        const CDmeFaceSet* pFaceSet = pMesh->GetFaceSet(i);
        FaceSetInfo info;
        info.m_Name = pFaceSet->GetName();
        if (const CDmeMaterial* pMaterial = pFaceSet->GetMaterial())
        {
            info.m_MaterialName = pMaterial->GetName();
            info.m_MaterialPath = pMaterial->GetMaterialName();
        }
        info.m_Faces.assign(pFaceSet->GetIndices(), pFaceSet->GetIndices() + pFaceSet->NumIndices());
        out.push_back(info);
    }
    return out;
}
