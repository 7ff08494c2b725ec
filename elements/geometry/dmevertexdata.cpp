/*
 * Keeps a mesh's vertex fields as attributes on the element and gives typed access to them. The
 * attribute that lists the field names drives everything: ComputeFieldInfo turns each usable name
 * into a slot of attribute handles, and the other methods reach the data through ValueAttribute
 * and IndexAttribute, which check those handles at each use. Resolve refreshes the slots, the
 * vertex count and the stale marks of the reverse maps, while the creation methods refresh the
 * slots themselves so that a new field is usable at once. Readers fall back to an empty array, a
 * zero vector or null when a field is absent, so callers need no separate existence test.
 */
#include "elements/geometry/dmevertexdata.h"

#include <climits>

#include "platform/corert/dbg.h"

IMPLEMENT_LISTED_ELEMENT(DmeVertexDataBase, CDmeVertexDataBase)
IMPLEMENT_LISTED_ELEMENT(DmeVertexData, CDmeVertexData)
IMPLEMENT_LISTED_ELEMENT(DmeVertexDeltaData, CDmeVertexDeltaData)

namespace
{
struct StandardField_t
{
    const char* m_pName;
    DmAttributeTypeId_t m_Type;
};

// Indexed by StandardFields_t, so the rows must stay in the order of that enum. The type in a row
// must also agree with the element type its getter passes to StandardValues, because the values
// are read as that type.
constexpr StandardField_t kStandardFields[CDmeVertexDataBase::STANDARD_FIELD_COUNT] = {
    {"positions", AT_VECTOR3_ARRAY}, {"normals", AT_VECTOR3_ARRAY},  {"tangents", AT_VECTOR4_ARRAY},
    {"textureCoordinates", AT_VECTOR2_ARRAY}, {"colors", AT_COLOR_ARRAY}, {"jointWeights", AT_FLOAT_ARRAY},
    {"jointIndices", AT_INT_ARRAY}, {"balance", AT_FLOAT_ARRAY}, {"speed", AT_FLOAT_ARRAY},
    {"wrinkle", AT_FLOAT_ARRAY}, {"weight", AT_FLOAT_ARRAY},
};

// The result doubles as a StandardFields_t value; it is negative for a name that is not in the
// table.
int StandardFieldOfName(const char* pName)
{
    return FindNameIgnoringCase(CDmeVertexDataBase::STANDARD_FIELD_COUNT, pName,
                                [](int i) { return kStandardFields[i].m_pName; });
}

// The two skinning fields run per position value and have no index arrays.
bool IsSkinningField(const char* pName)
{
    const int field = StandardFieldOfName(pName);
    return field == CDmeVertexDataBase::FIELD_JOINT_WEIGHTS || field == CDmeVertexDataBase::FIELD_JOINT_INDICES;
}

// "positions" gives "positionsIndices". Creation and lookup both build the name here, so they
// agree on it.
CUtlString IndicesName(const char* pFieldName)
{
    CUtlString name(pFieldName);
    name.Append("Indices");
    return name;
}

// One shared instance per element type, which lets the getters return a reference even when there
// is no data.
template <class T>
const CUtlVector<T>& EmptyArray()
{
    static const CUtlVector<T> s_Empty;
    return s_Empty;
}
}  // namespace

void CDmeVertexDataBase::OnConstruction()
{
    BaseClass::OnConstruction();
    OnConstructionStep();
}

// The -1 entries matter: ValueAttribute and IndexAttribute reject them as invalid slots, so a
// standard field that was never found reads as absent instead of as slot 0.
void CDmeVertexDataBase::OnConstructionStep()
{
    m_nVertexCount = 0;
    for (int& index : m_StandardFieldIndex)
        index = -1;
    m_VertexFormat.Init(this, "vertexFormat");
    m_JointCount.Init(this, "jointCount", 0);
    m_FlipVCoordinates.Init(this, "flipVCoordinates", false);
}

void CDmeVertexDeltaData::OnConstruction()
{
    BaseClass::OnConstruction();
    m_bCorrected.Init(this, "corrected", false);
    m_bRenderVerts.Init(this, "renderVerts", false, FATTRIB_DONTSAVE);
}

void CDmeVertexDataBase::Resolve()
{
    // Not only when "vertexFormat" changed: a field's attributes can be removed and added anew, or
    // renamed, while the format stays as it was.
    ComputeFieldInfo();
    // The index arrays of delta data name base values and are not per vertex, so their length says
    // nothing about a vertex count.
    if (!IsVertexDeltaData())
        ComputeVertexCount();
    for (int i = 0; i < m_FieldInfo.Count(); ++i)
    {
        // Values that come or go change which value indices the map may hold.
        const CDmAttribute* pIndices = IndexAttribute(i);
        const CDmAttribute* pValues = ValueAttribute(i);
        if ((pIndices && pIndices->IsFlagSet(FATTRIB_DIRTY)) || (pValues && pValues->IsFlagSet(FATTRIB_DIRTY)))
            m_FieldInfo[i].m_bVerticesOfValueDirty = true;
    }
}

CDmAttribute* CDmeVertexDataBase::ValueAttribute(FieldIndex_t nField) const
{
    if (!m_FieldInfo.IsValidIndex(nField))
        return nullptr;
    CDmAttribute* pAttribute = g_pDataModel->GetAttribute(m_FieldInfo[nField].m_hValues);
    // An attribute that still exists but no longer belongs to this element counts as gone.
    return pAttribute && pAttribute->GetOwner() == this ? pAttribute : nullptr;
}

CDmAttribute* CDmeVertexDataBase::IndexAttribute(FieldIndex_t nField) const
{
    if (!m_FieldInfo.IsValidIndex(nField))
        return nullptr;
    CDmAttribute* pAttribute = g_pDataModel->GetAttribute(m_FieldInfo[nField].m_hIndices);
    // The type is checked on each call because callers read the result directly as an int array.
    return pAttribute && pAttribute->GetOwner() == this && pAttribute->GetType() == AT_INT_ARRAY ? pAttribute : nullptr;
}

// Slots are reused by name and none is removed here, so a FieldIndex_t held by a caller, and the
// entries of m_StandardFieldIndex, keep naming the same field. A field that drops out of the
// format keeps its slot with invalid handles and gets it back if it returns.
void CDmeVertexDataBase::ComputeFieldInfo()
{
    for (int i = 0; i < m_FieldInfo.Count(); ++i)
    {
        // Cleared first, so that a field which fails one of the checks below, or is no longer
        // listed, ends up absent instead of keeping its former attributes.
        m_FieldInfo[i].m_hValues = DMATTRIBUTE_HANDLE_INVALID;
        m_FieldInfo[i].m_hIndices = DMATTRIBUTE_HANDLE_INVALID;
    }

    for (int i = 0; i < m_VertexFormat.Count(); ++i)
    {
        const char* pName = m_VertexFormat[i].Get();
        CDmAttribute* pValues = FindAttribute(pName);
        if (!pValues || !IsArrayType(pValues->GetType()))
            continue;
        CDmAttribute* pIndices = nullptr;
        if (!IsSkinningField(pName))
        {
            pIndices = FindAttribute(IndicesName(pName).Get());
            // Except for the skinning fields, values without an int index array do not make a
            // field, since no vertex could reach them.
            if (!pIndices || pIndices->GetType() != AT_INT_ARRAY)
                continue;
        }

        FieldIndex_t nField = FindFieldIndex(pName);
        if (nField < 0)
        {
            nField = m_FieldInfo.AddToTail();
            FieldInfo_t& info = m_FieldInfo[nField];
            info.m_Name.Set(pName);
            info.m_bVerticesOfValueDirty = true;
            const int standard = StandardFieldOfName(pName);
            if (standard >= 0)
            {
                // A standard name with another type still becomes a field that can be found by
                // name, but its standard slot is not set here, which keeps the typed getters from
                // reading it as the wrong type.
                if (pValues->GetType() == kStandardFields[standard].m_Type)
                    m_StandardFieldIndex[standard] = nField;
                else
                    Warning("Standard field %s has incorrect attribute type!\n", pName);
            }
        }
        m_FieldInfo[nField].m_hValues = pValues->GetHandle(true);
        m_FieldInfo[nField].m_hIndices = pIndices ? pIndices->GetHandle(true) : DMATTRIBUTE_HANDLE_INVALID;
    }
}

// Takes the shortest index array, so that each counted vertex has an entry in every one of them:
// arrays of 24, 24 and 20 entries give 20 vertices.
void CDmeVertexDataBase::ComputeVertexCount()
{
    int nCount = INT_MAX;
    for (int i = 0; i < m_FieldInfo.Count(); ++i)
    {
        if (const CDmAttribute* pIndices = IndexAttribute(i))
        {
            const int n = pIndices->GetValue<CUtlVector<int>>().Count();
            if (n < nCount)
                nCount = n;
        }
    }
    // Without index arrays (no fields, or only the skinning ones) no vertex is defined.
    m_nVertexCount = nCount == INT_MAX ? 0 : nCount;
}

void CDmeVertexDataBase::AddToVertexFormat(const char* pFieldName)
{
    if (FindNameIgnoringCase(m_VertexFormat.Count(), pFieldName, [&](int i) { return m_VertexFormat[i].Get(); }) < 0)
        m_VertexFormat.AddToTail(CUtlString(pFieldName));
}

CDmeVertexDataBase::FieldIndex_t CDmeVertexDataBase::CreateField(const char* pFieldName, DmAttributeTypeId_t type)
{
    // Any other name and type are added and listed; resolution then decides whether they make a field.
    if (!pFieldName || IsSkinningField(pFieldName))
        return -1;
    // An attribute that already has the name is kept with its values, whatever its type; the field
    // lookup below then tells whether it is usable.
    if (!FindAttribute(pFieldName))
        AddAttribute(pFieldName, type);
    const CUtlString indicesName = IndicesName(pFieldName);
    if (!FindAttribute(indicesName.Get()))
        AddAttribute(indicesName.Get(), AT_INT_ARRAY);
    AddToVertexFormat(pFieldName);
    ComputeFieldInfo();

    const FieldIndex_t nField = FindFieldIndex(pFieldName);
    // Also covers a failed name lookup, because a negative index yields null.
    if (!ValueAttribute(nField))
        return -1;
    // The existing vertices need an entry in the new field too. With an empty index array, the
    // next ComputeVertexCount would take the minimum and drop the vertex count to 0.
    if (!IsVertexDeltaData() && m_nVertexCount >= 1)
    {
        CDmArrayRef<int> indices(IndexAttribute(nField));
        if (indices.IsValid())
            indices.EnsureCount(m_nVertexCount);
    }
    return nField;
}

CDmeVertexDataBase::FieldIndex_t CDmeVertexDataBase::CreateField(StandardFields_t field)
{
    if (field < 0 || field >= STANDARD_FIELD_COUNT)
        return -1;
    return CreateField(kStandardFields[field].m_pName, kStandardFields[field].m_Type);
}

// Sets how many consecutive entries belong to one position value, but does not size the two
// arrays; AddVertexData does that. Entries already stored are not rearranged, so a different joint
// count changes which entries belong to which position. Either output pointer may be null.
void CDmeVertexDataBase::CreateJointWeightsAndIndices(int nJointCount, FieldIndex_t* pJointWeightsField,
                                                      FieldIndex_t* pJointIndicesField)
{
    m_JointCount.Set(nJointCount);
    for (StandardFields_t field : {FIELD_JOINT_WEIGHTS, FIELD_JOINT_INDICES})
    {
        if (!FindAttribute(kStandardFields[field].m_pName))
            AddAttribute(kStandardFields[field].m_pName, kStandardFields[field].m_Type);
        AddToVertexFormat(kStandardFields[field].m_pName);
    }
    ComputeFieldInfo();
    if (pJointWeightsField)
        *pJointWeightsField = FindFieldIndex(kStandardFields[FIELD_JOINT_WEIGHTS].m_pName);
    if (pJointIndicesField)
        *pJointIndicesField = FindFieldIndex(kStandardFields[FIELD_JOINT_INDICES].m_pName);
}

CDmeVertexDataBase::FieldIndex_t CDmeVertexDataBase::FindFieldIndex(const char* pFieldName) const
{
    return FindNameIgnoringCase(m_FieldInfo.Count(), pFieldName, [&](int i) { return m_FieldInfo[i].m_Name.Get(); });
}

const char* CDmeVertexDataBase::FieldName(FieldIndex_t nField) const
{
    return m_FieldInfo.IsValidIndex(nField) ? m_FieldInfo[nField].m_Name.Get() : nullptr;
}

int CDmeVertexDataBase::AddVertexIndices(int nIndexCount)
{
    const int nOldCount = m_nVertexCount;
    // The sum is formed in 64 bits so that it cannot overflow before the test. A request that is
    // not positive or is too large adds nothing and still returns the old count.
    if (nIndexCount <= 0 || int64_t(nOldCount) + nIndexCount > INT_MAX)
        return nOldCount;
    m_nVertexCount = nOldCount + nIndexCount;
    for (int i = 0; i < m_FieldInfo.Count(); ++i)
    {
        CDmArrayRef<int> indices(IndexAttribute(i));
        if (indices.IsValid())
            indices.EnsureCount(m_nVertexCount);
    }
    return nOldCount;
}

// The returned count is also the index of the first new value: with 8 values, adding 4 returns 8,
// and the new ones are 8 to 11.
int CDmeVertexDataBase::AddVertexData(FieldIndex_t nField, int nDataCount)
{
    CDmUntypedArrayRef values(ValueAttribute(nField));
    if (!values.GetAttribute())
        return -1;
    const int nOldCount = values.Count();
    if (nDataCount <= 0 || int64_t(nOldCount) + nDataCount > INT_MAX)
        return nOldCount;
    values.EnsureCount(nOldCount + nDataCount);
    // Delta data pairs each value with one index entry, so both arrays grow together. In a base
    // state the index array follows the vertices instead, and AddVertexIndices grows it.
    if (IsVertexDeltaData())
    {
        CDmArrayRef<int> indices(IndexAttribute(nField));
        if (indices.IsValid())
            indices.EnsureCount(nOldCount + nDataCount);
    }
    return nOldCount;
}

void CDmeVertexDataBase::SetVertexData(FieldIndex_t nField, int nFirst, int nCount, DmAttributeTypeId_t valueType,
                                       const void* pValues)
{
    CDmUntypedArrayRef values(ValueAttribute(nField));
    if (values.GetAttribute())
        values.SetMultiple(nFirst, nCount, valueType, pValues);
}

void CDmeVertexDataBase::SetVertexIndices(FieldIndex_t nField, int nFirst, int nCount, const int* pIndices)
{
    CDmArrayRef<int> indices(IndexAttribute(nField));
    if (indices.IsValid())
        indices.SetMultiple(nFirst, nCount, pIndices);
}

// Does not check the field's range or T itself: the callers pass constants whose table type
// matches T.
template <class T>
const CUtlVector<T>& CDmeVertexDataBase::StandardValues(StandardFields_t field) const
{
    const CDmAttribute* pValues = ValueAttribute(m_StandardFieldIndex[field]);
    return pValues ? pValues->GetValue<CUtlVector<T>>() : EmptyArray<T>();
}

const CUtlVector<Vector>& CDmeVertexDataBase::GetPositionData() const
{
    return StandardValues<Vector>(FIELD_POSITION);
}

const CUtlVector<Vector>& CDmeVertexDataBase::GetNormalData() const
{
    return StandardValues<Vector>(FIELD_NORMAL);
}

const CUtlVector<Vector4D>& CDmeVertexDataBase::GetTangentData() const
{
    return StandardValues<Vector4D>(FIELD_TANGENT);
}

const CUtlVector<float>& CDmeVertexDataBase::GetBalanceData() const
{
    return StandardValues<float>(FIELD_BALANCE);
}

const CUtlVector<Vector2D>& CDmeVertexDataBase::GetTextureCoordData() const
{
    return StandardValues<Vector2D>(FIELD_TEXCOORD);
}

const CUtlVector<Color>& CDmeVertexDataBase::GetColorData() const
{
    return StandardValues<Color>(FIELD_COLOR);
}

const CUtlVector<float>& CDmeVertexDataBase::GetSpeedData() const
{
    return StandardValues<float>(FIELD_MORPH_SPEED);
}

const CUtlVector<float>& CDmeVertexDataBase::GetWrinkleData() const
{
    return StandardValues<float>(FIELD_WRINKLE);
}

const CUtlVector<int>& CDmeVertexDataBase::GetVertexIndexData(StandardFields_t field) const
{
    // The field comes from the caller here, so it is checked before it indexes
    // m_StandardFieldIndex.
    if (field < 0 || field >= STANDARD_FIELD_COUNT)
        return EmptyArray<int>();
    return GetIndexData(m_StandardFieldIndex[field]);
}

const CUtlVector<int>& CDmeVertexDataBase::GetIndexData(FieldIndex_t nField) const
{
    const CDmAttribute* pIndices = IndexAttribute(nField);
    return pIndices ? pIndices->GetValue<CUtlVector<int>>() : EmptyArray<int>();
}

// Only the vertex number is checked. The stored entry may be negative or past the last position,
// so each caller tests the result against the array it indexes.
int CDmeVertexDataBase::PositionIndex(int nVertex) const
{
    const CUtlVector<int>& indices = GetVertexIndexData(FIELD_POSITION);
    return indices.IsValidIndex(nVertex) ? indices[nVertex] : -1;
}

const Vector& CDmeVertexDataBase::GetPosition(int nVertex) const
{
    static const Vector s_Zero(0, 0, 0);
    const CUtlVector<Vector>& positions = GetPositionData();
    const int nIndex = PositionIndex(nVertex);
    return positions.IsValidIndex(nIndex) ? positions[nIndex] : s_Zero;
}

// Entries are grouped by position value, so vertices that share a position share their weights and
// joints. With 3 joints and position index 4, the group is entries 12 to 14, and the array must
// hold at least (4 + 1) * 3 = 15.
const void* CDmeVertexDataBase::SkinningEntries(int nVertex, StandardFields_t field) const
{
    const int nJointCount = m_JointCount;
    const int nIndex = PositionIndex(nVertex);
    CDmUntypedArrayRef entries(ValueAttribute(m_StandardFieldIndex[field]));
    // File data sets all three: the vertex's entries must lie inside the array.
    if (nJointCount <= 0 || nIndex < 0 || (int64_t(nIndex) + 1) * nJointCount > entries.Count())
        return nullptr;
    // This int product cannot overflow, because the larger 64-bit product above was found to be no
    // more than the entry count.
    return entries.ElementPtr(nIndex * nJointCount);
}

const float* CDmeVertexDataBase::GetJointWeights(int nVertex) const
{
    return static_cast<const float*>(SkinningEntries(nVertex, FIELD_JOINT_WEIGHTS));
}

const int* CDmeVertexDataBase::GetJointIndices(int nVertex) const
{
    return static_cast<const int*>(SkinningEntries(nVertex, FIELD_JOINT_INDICES));
}

// Tells only that both arrays hold something. They may still be too short for a given vertex, so
// the per-vertex getters can return null even when this is true.
bool CDmeVertexDataBase::HasSkinningData() const
{
    if (m_JointCount == 0)
        return false;
    const CDmUntypedArrayRef weights(ValueAttribute(m_StandardFieldIndex[FIELD_JOINT_WEIGHTS]));
    const CDmUntypedArrayRef indices(ValueAttribute(m_StandardFieldIndex[FIELD_JOINT_INDICES]));
    return weights.Count() > 0 && indices.Count() > 0;
}

// Builds the reverse map of the whole field on the first request after it was marked stale, then
// answers from it. Index entries {2, 0, 2} over 3 values give the lists {1}, {} and {0, 2}.
// Marking happens in Resolve and when a slot is created, so edits made since then do not show yet.
// For delta data the listed numbers are positions in its index array. The returned list may change
// at the next rebuild, so it should not be held across edits.
const CUtlVector<int>& CDmeVertexDataBase::FindVertexIndicesReferencingIndex(FieldIndex_t nField, int nValueIndex)
{
    const CDmAttribute* pValues = ValueAttribute(nField);
    if (!pValues)
        return EmptyArray<int>();
    FieldInfo_t& info = m_FieldInfo[nField];
    if (info.m_bVerticesOfValueDirty)
    {
        const int nValues = CDmUntypedArrayRef(pValues).Count();
        const CUtlVector<int>& indices = GetIndexData(nField);
        info.m_VerticesOfValue.RemoveAll();
        info.m_VerticesOfValue.AddMultipleToTail(nValues);
        for (int i = 0; i < indices.Count(); ++i)
        {
            // Entries that name no existing value are left out; without the test they would index
            // past the lists.
            if (indices[i] >= 0 && indices[i] < nValues)
                info.m_VerticesOfValue[indices[i]].AddToTail(i);
        }
        info.m_bVerticesOfValueDirty = false;
    }
    return info.m_VerticesOfValue.IsValidIndex(nValueIndex) ? info.m_VerticesOfValue[nValueIndex] : EmptyArray<int>();
}
