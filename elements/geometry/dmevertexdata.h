// Vertex data: named fields, each an array of values plus (for all but the skinning fields) an int
// array "<field>Indices" that maps every vertex to one of the values. A base state is a
// CDmeVertexData; a blend-shape target is a CDmeVertexDeltaData, whose index arrays instead name
// the base-state value each delta value is added to.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "foundation/utlstring.h"
#include "foundation/utlvector.h"

class CDmeVertexDataBase : public CDmElement
{
    DEFINE_ELEMENT(CDmeVertexDataBase, CDmElement);

public:
    enum StandardFields_t
    {
        FIELD_POSITION = 0,
        FIELD_NORMAL,
        FIELD_TANGENT,
        FIELD_TEXCOORD,
        FIELD_COLOR,
        FIELD_JOINT_WEIGHTS,
        FIELD_JOINT_INDICES,
        FIELD_BALANCE,
        FIELD_MORPH_SPEED,
        FIELD_WRINKLE,
        FIELD_WEIGHT,
        STANDARD_FIELD_COUNT,
    };
    // A field's index in the field list; -1 for none.
    typedef int FieldIndex_t;

    void OnConstruction() override;
    void Resolve() override;
    virtual bool IsVertexDeltaData() const { return false; }

    // -1 for the skinning fields (see CreateJointWeightsAndIndices), which adds nothing. Any other
    // name is added and listed first; -1 then when resolution refuses it: a type that is no array
    // type, or an attribute of the name with another kind of value.
    FieldIndex_t CreateField(const char* pFieldName, DmAttributeTypeId_t type);
    FieldIndex_t CreateField(StandardFields_t field);
    void CreateJointWeightsAndIndices(int nJointCount, FieldIndex_t* pJointWeightsField,
                                      FieldIndex_t* pJointIndicesField);
    // Ignoring ASCII case; -1 when absent.
    FieldIndex_t FindFieldIndex(const char* pFieldName) const;
    FieldIndex_t FindFieldIndex(StandardFields_t field) const { return m_StandardFieldIndex[field]; }

    int FieldCount() const { return m_FieldInfo.Count(); }
    const char* FieldName(FieldIndex_t nField) const;
    int VertexCount() const { return m_nVertexCount; }
    int JointCount() const { return m_JointCount; }
    bool IsVCoordinateFlipped() const { return m_FlipVCoordinates; }
    void FlipVCoordinates(bool bFlip) { m_FlipVCoordinates.Set(bFlip); }

    // The old vertex count; every index array grows to the new count (new entries 0).
    int AddVertexIndices(int nIndexCount);
    // The field's old value count; its values grow by nDataCount defaults (delta data: the index
    // array too). -1 for a field that does not exist.
    int AddVertexData(FieldIndex_t nField, int nDataCount);
    // One edit each; values of another type than the field's, or past its end, are refused.
    void SetVertexData(FieldIndex_t nField, int nFirst, int nCount, DmAttributeTypeId_t valueType,
                       const void* pValues);
    void SetVertexIndices(FieldIndex_t nField, int nFirst, int nCount, const int* pIndices);

    // Value arrays of the standard fields; empty when the field is absent or of another type.
    const CUtlVector<Vector>& GetPositionData() const;
    const CUtlVector<Vector>& GetNormalData() const;
    const CUtlVector<Vector4D>& GetTangentData() const;
    const CUtlVector<float>& GetBalanceData() const;
    const CUtlVector<Vector2D>& GetTextureCoordData() const;
    const CUtlVector<Color>& GetColorData() const;
    const CUtlVector<float>& GetSpeedData() const;
    const CUtlVector<float>& GetWrinkleData() const;
    // Index arrays; empty when the field has none.
    const CUtlVector<int>& GetVertexIndexData(StandardFields_t field) const;
    const CUtlVector<int>& GetIndexData(FieldIndex_t nField) const;

    // The position of a vertex through the positions' index array; zero when it has none.
    const Vector& GetPosition(int nVertex) const;
    // The JointCount() weights or joint indices of a vertex's position value; null when there are
    // none (also when the arrays are too short for the vertex).
    const float* GetJointWeights(int nVertex) const;
    const int* GetJointIndices(int nVertex) const;
    bool HasSkinningData() const;

    // The vertices, ascending, whose field index is the value index; empty for an index outside the
    // field's values as they were when the list was last built.
    const CUtlVector<int>& FindVertexIndicesReferencingIndex(FieldIndex_t nField, int nValueIndex);

protected:
    void OnConstructionStep();

private:
    struct FieldInfo_t
    {
        CUtlString m_Name;
        // By handle: undo can take an attribute away before the fields are resolved again.
        DmAttrHandle_t m_hValues;
        DmAttrHandle_t m_hIndices;
        // For each value index, the vertices that use it.
        CUtlVector<CUtlVector<int>> m_VerticesOfValue;
        bool m_bVerticesOfValueDirty;
    };

    // Rebuilds the field list from "vertexFormat".
    void ComputeFieldInfo();
    void ComputeVertexCount();
    // Null when the field or its attribute is gone.
    CDmAttribute* ValueAttribute(FieldIndex_t nField) const;
    CDmAttribute* IndexAttribute(FieldIndex_t nField) const;
    template <class T>
    const CUtlVector<T>& StandardValues(StandardFields_t field) const;
    // Lists the name in "vertexFormat" unless it is there already (ignoring case).
    void AddToVertexFormat(const char* pFieldName);
    // The position value index of a vertex; -1 when there is none.
    int PositionIndex(int nVertex) const;
    const void* SkinningEntries(int nVertex, StandardFields_t field) const;

    CDmArrayVar<CUtlString> m_VertexFormat;
    CDmaVar<int> m_JointCount;
    CDmaVar<bool> m_FlipVCoordinates;

    CUtlVector<FieldInfo_t> m_FieldInfo;
    int m_StandardFieldIndex[STANDARD_FIELD_COUNT];
    int m_nVertexCount = 0;
};

// A base state.
class CDmeVertexData : public CDmeVertexDataBase
{
    DEFINE_ELEMENT(CDmeVertexData, CDmeVertexDataBase);
};

// Sparse offsets from a base state.
class CDmeVertexDeltaData : public CDmeVertexDataBase
{
    DEFINE_ELEMENT(CDmeVertexDeltaData, CDmeVertexDataBase);

public:
    void OnConstruction() override;
    bool IsVertexDeltaData() const override { return true; }
    // Whether delta highlighting shows this state.
    bool GetRenderVerts() const { return m_bRenderVerts; }

private:
    CDmaVar<bool> m_bCorrected;
    CDmaVar<bool> m_bRenderVerts;
};
