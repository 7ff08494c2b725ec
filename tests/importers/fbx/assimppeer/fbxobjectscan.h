// The object scan of an FBX file over the layer's record tree: what the Assimp peer restores of
// what Assimp does not keep (node attribute types, control points and polygon corners, layer
// element modes, material and texture links, skin cluster link modes, shapes and the stacks' local
// spans). Arrays are read only for the geometries asked for.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "importers/fbx/layer/fbxrecordscan.h"

// What the scan finds, object by object. Ids are the file's object ids; indices refer to the
// vectors of the result.
struct FbxScanLayerElement
{
    bool m_bPresent = false;
    int m_nCount = 0; // elements of this kind in the geometry
    int m_nMapping = 0;
    int m_nReference = 0;
    CUtlString m_Name;
    int m_nRecord = -1;
};

struct FbxScanGeometry
{
    int64_t m_Id = 0;
    CUtlString m_Name;
    CUtlString m_Class; // "Mesh", "Shape", ...
    int m_nRecord = -1;
    int m_nModels = 0; // models that use it
    bool m_bLoaded = false;
    CUtlVector<double> m_Vertices;
    CUtlVector<int> m_PolygonVertexIndex;
    CUtlVector<int> m_Indexes; // shapes
    FbxScanLayerElement m_Normal, m_UV, m_Material;
    CUtlVector<int> m_MaterialIndices;
    CUtlVector<int> m_Deformers; // skins and blend shapes connected to it, in order
};

struct FbxScanDeformer
{
    int64_t m_Id = 0;
    CUtlString m_Name;
    CUtlString m_Class; // "Skin", "Cluster", "BlendShape", "BlendShapeChannel"
    int m_nLinkMode = 0;
    int m_nLinkModel = -1;      // clusters
    CUtlVector<int> m_Children; // clusters of a skin, channels of a blend shape
    CUtlVector<int> m_Shapes;   // shape geometries of a channel
};

struct FbxScanTexture
{
    int64_t m_Id = 0;
    CUtlString m_Name;
    CUtlString m_FileName;
    bool m_bLayered = false;
    CUtlVector<int> m_Children; // textures of a layered texture
};

struct FbxScanMaterialLink
{
    CUtlString m_Property;
    int m_nTexture;
};

struct FbxScanMaterial
{
    int64_t m_Id = 0;
    CUtlString m_Name;
    CUtlVector<FbxScanMaterialLink> m_Textures;
};

struct FbxScanModel
{
    int64_t m_Id = 0;
    CUtlString m_Name;
    CUtlString m_Class;         // the Model record's own type ("LimbNode", "Mesh", "Null", ...)
    CUtlString m_AttributeType; // type of the connected attribute or geometry, empty when none
    CUtlString m_AttributeName;
    int m_nGeometry = -1;
    int m_nParent = -1;
    CUtlVector<int> m_Children;
    CUtlVector<int> m_Materials;
};

struct FbxScanStack
{
    int64_t m_Id = 0;
    CUtlString m_Name;
    bool m_bHasStart = false, m_bHasStop = false;
    int64_t m_Start = 0, m_Stop = 0;
    int m_nLayers = 0;
};

class CFbxRecordScan
{
public:
    // Parses the file and resolves its objects and connections; array data is read for the
    // geometries that models use (LoadGeometry).
    bool Scan(const uint8_t* pData, size_t size);
    const char* GetError() const { return m_Tree.GetError(); }
    const CFbxRecordTree& Tree() const { return m_Tree; }

    // Reads vertices, polygon corners, shape indices and the material index array of a geometry.
    bool LoadGeometry(int geometry);
    // The direct and index arrays of a layer element record, where present.
    bool ReadLayerArrays(int elementRecord, const char* pDirect, const char* pIndex, CUtlVector<double>& direct,
                         CUtlVector<int>& index) const;

    int m_nVersion = 0;
    int m_nTimeMode = -1;
    double m_CustomFrameRate = 0;
    CUtlVector<FbxScanModel> m_Models;
    CUtlVector<int> m_ModelOrder; // depth-first from the scene root, children in connection order
    CUtlVector<FbxScanGeometry> m_Geometries;
    CUtlVector<FbxScanDeformer> m_Deformers;
    CUtlVector<FbxScanMaterial> m_Materials;
    CUtlVector<FbxScanTexture> m_Textures;
    CUtlVector<FbxScanStack> m_Stacks;

private:
    enum class Kind : uint8_t
    {
        Model,
        Attribute,
        Geometry,
        Deformer,
        Material,
        Texture,
        Stack,
        Layer
    };
    struct Ref
    {
        Kind m_Kind;
        int m_nIndex;
    };
    void ReadObjects(int objectsRec);
    void ReadDefinitions(int rec);
    void ReadStackSpan(int props, FbxScanStack& stack) const;
    void ReadConnections(int rec);
    void Connect(int64_t child, int64_t parent, bool bToProperty, std::string_view property);
    void OrderModels();

    CFbxRecordTree m_Tree;
    std::unordered_map<int64_t, Ref> m_Ids;
    CUtlVector<CUtlString> m_AttributeTypes, m_AttributeNames;
    CUtlVector<int> m_RootModels;
    FbxScanStack m_StackTemplate;
};
