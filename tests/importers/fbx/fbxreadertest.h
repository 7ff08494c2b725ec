// Shared set-up of the FBX reader tests: the element test environment, the FBX system over the
// in-memory back end (or the layer's own file reader), the reader and the captured log.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

#include "elements/geometry/dmedag.h"
#include "elements/geometry/dmemesh.h"
#include "elements/geometry/dmevertexdata.h"
#include "importers/fbx/dmfbxserializer.h"
#include "importers/fbx/layer/fbxmemorybackend.h"
#include "tests/elements/elementtest.h"
#include "tests/logcapture.h"

template <class T>
CUtlVector<T> Vec(std::initializer_list<T> values)
{
    CUtlVector<T> out;
    for (const T& v : values)
        out.AddToTail(v);
    return out;
}

template <class T>
std::vector<T> Std(const CUtlVector<T>& values)
{
    return std::vector<T>(values.begin(), values.end());
}

class FbxReaderTest : public ElementTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A file of the in-memory back end, its scene made by the function.
    FbxMemoryFile& AddFile(const char* pPath, std::function<void(CFbxSceneBuilder&)> build);
    // Reads the file through the reader; null when it returns none.
    CDmElement* Read(const char* pPath) { return m_Reader.ReadFBX(pPath); }

    // The next files are read from disk by the layer's own reader.
    void UseFileReader();

    CFbxMemoryBackEnd m_BackEnd;
    CDmFbxSerializer m_Reader;
    CLogCapture m_Log;
};

CDmeModel* ModelOf(const CDmElement* pRoot);
// The joint-list entry of that name, or null.
CDmeDag* FindJoint(const CDmeModel* pModel, const char* pName);
// The mesh of the joint-list entry of that name, or null.
CDmeMesh* FindMesh(const CDmeModel* pModel, const char* pName);
std::vector<std::string> JointNames(const CDmeModel* pModel);
std::vector<std::string> ConversionErrors(const CDmElement* pRoot);
class CDmeChannelsClip;
// The one clip of the root's animation list, or null.
CDmeChannelsClip* ClipOf(const CDmElement* pRoot);
// A field's values and index array of a base or delta state.
template <class T>
std::vector<T> FieldValues(const CDmeVertexDataBase* pState, const char* pField)
{
    const CDmAttribute* p = pState->FindAttribute(pField);
    return p ? Std(p->GetValue<CUtlVector<T>>()) : std::vector<T>();
}
std::vector<int> FieldIndices(const CDmeVertexDataBase* pState, const char* pField);
// "faces" of each face set, with its material's name and path.
struct FaceSetInfo
{
    std::string m_Name;
    std::string m_MaterialName;
    std::string m_MaterialPath;
    std::vector<int> m_Faces;
};
std::vector<FaceSetInfo> FaceSets(const CDmeMesh* pMesh);
