// The map file encoding ("kmf"): the map editor's keyvalues map files as element trees. Entities
// become "DmeKMFEntity" elements with typed values and an editor element; every other block is kept
// as a generic tree of string values and sub-blocks.
#pragma once
#include "foundation/utlvector.h"
#include "serializers/kvimport/importkeyvaluebase.h"

class CDmAttribute;
class IDataModel;

class CImportKMF final : public CImportKeyValueBase
{
public:
    const char* GetName() const override { return "kmf"; }
    const char* GetDescription() const override { return "Tarno Map File"; }
    bool Serialize(CUtlByteBuffer& outBuf, CDmElement* pRoot) override;
    CDmElement* UnserializeFromKeyValues(KeyValues* pKeyValues) override;

    bool ReadEntity(CDmAttribute* pEntities, KeyValues* pEntity);
    bool ReadKeys(DmElementHandle_t hElement, KeyValues* pKeyValues);
    bool ReadEditor(CDmAttribute* pEditor, KeyValues* pKeyValues);

    // With a list of block names (ending with null), only the entries named in it; with bUnlisted,
    // only the entries named in none of it.
    bool WriteElementArray(CUtlByteBuffer& buf, const CDmAttribute* pArray, const char* const* ppNames,
                           bool bUnlisted = false);
    bool WriteAttribute(CUtlByteBuffer& buf, const CDmAttribute* pAttribute, bool bArrays);
    bool WriteEntities(CUtlByteBuffer& buf, const CDmAttribute* pEntities);
    bool WriteEditor(CUtlByteBuffer& buf, DmElementHandle_t hEditor);

private:
    CDmElement* ReadMap(KeyValues* pKeyValues);
    // A generic block read into a new element appended to the array.
    bool ReadBlock(CDmAttribute* pArray, KeyValues* pBlock);
    // The element's values, then its sub-blocks, through WriteAttribute; the attribute named
    // pSkipName (when given) is left to the caller.
    bool WriteBlockContents(CUtlByteBuffer& buf, const CDmElement* pElement, const char* pSkipName);

    int m_nMaxId = 0;
    // The blocks being written, outermost first: a block that holds itself is refused.
    CUtlVector<const CDmElement*> m_WritePath;
};

void InstallKMFImporter(IDataModel* pDataModel);
