// Operation objects: everything that depends on an attribute's value type goes through the object
// of its type id in s_AttributeOps.
#pragma once
#include "datamodel/dmattributetypes.h"

class CDmAttribute;
class CUtlByteBuffer;

class IDmAttributeOp
{
public:
    virtual void* CreateStorage() = 0;
    virtual void DestroyStorage(void* pData) = 0;
    virtual void* InitStorage(void* pData) = 0;
    virtual int DataSize() = 0;
    virtual int ValueSize() = 0;
    virtual bool IsMultiLineValue() = 0;
    virtual bool SkipValue(CUtlByteBuffer& buf) = 0;
    virtual const char* TypeName() = 0;
    virtual void SetValue(CDmAttribute* pAttribute, DmAttributeTypeId_t valueType, const void* pValue) = 0;
    virtual void SetMultiple(CDmAttribute* pAttribute, int i, int count, DmAttributeTypeId_t valueType,
                             const void* pValue) = 0;
    virtual void Set(CDmAttribute* pAttribute, int i, DmAttributeTypeId_t valueType, const void* pValue) = 0;
    virtual void ResetToDefault(CDmAttribute* pAttribute) = 0;
    virtual bool Serialize(const CDmAttribute* pAttribute, CUtlByteBuffer& buf) = 0;
    virtual bool Unserialize(CDmAttribute* pAttribute, CUtlByteBuffer& buf) = 0;
    virtual bool SerializeElement(const CDmAttribute* pAttribute, int nElement, CUtlByteBuffer& buf) = 0;
    virtual bool UnserializeElement(CDmAttribute* pAttribute, int nElement, CUtlByteBuffer& buf) = 0;
    virtual bool UnserializeAppend(CDmAttribute* pAttribute, CUtlByteBuffer& buf) = 0;
    virtual void OnLoadFinished(CDmAttribute* pAttribute) = 0;
    virtual bool MatchesSerializedValue(const CDmAttribute* pAttribute, CUtlByteBuffer& buf) = 0;

protected:
    ~IDmAttributeOp() = default;
};

// Indexed by type id. Filled by InstallAttributeOps before the first attribute is made; read-only after.
extern IDmAttributeOp* s_AttributeOps[AT_TYPE_COUNT];

// Fills the table once: the scalar objects (ids 0-14) here, then InstallArrayAttributeOps for ids 15-28.
void InstallAttributeOps();

// The array types' objects (ids 15-28) are stored into the table by this function, which the array
// attribute code defines. Entries it leaves null have no operations: attributes of those types
// cannot be created.
void InstallArrayAttributeOps(IDmAttributeOp* pOps[AT_TYPE_COUNT]);

inline IDmAttributeOp* GetAttributeOp(int type)
{
    return (type >= 0 && type < AT_TYPE_COUNT) ? s_AttributeOps[type] : nullptr;
}
