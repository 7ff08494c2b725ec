// What the element-file encodings need of the data model beyond IDataModel: handles kept for the ids
// of elements that are not in memory, and the re-keying and deletion that id conflicts call for. The
// encodings reach the data model through this and IDataModel only.
#pragma once
#include "datamodel/dmattributetypes.h"
#include "foundation/uniqueid.h"

// How DeleteElement treats the element's handle and reference record.
enum DmDeleteMode_t
{
    DELETE_DROP = 0,              // handle freed, record gone
    DELETE_KEEP = 1,              // handle reserved for the id, record kept
    DELETE_KEEP_IF_REFERENCED = 2,
};

class IDmSerializerServices
{
public:
    // The loaded element with the id, else the handle kept for the id until an element with it loads.
    virtual DmElementHandle_t FindOrCreateElementHandle(const DmUniqueId_t& id) = 0;
    // Re-keys an element and answers the handle it then has (a handle kept for the new id takes it
    // over); -1 when the element is gone or a loaded element carries the new id.
    virtual DmElementHandle_t ChangeElementId(DmElementHandle_t hElement, const DmUniqueId_t& oldId,
                                              const DmUniqueId_t& newId) = 0;
    virtual void DeleteElement(DmElementHandle_t hElement, DmDeleteMode_t mode) = 0;
    // The id of the element a handle refers to, in memory or kept for a file that is not; false for
    // the null handle and handles that name no element.
    virtual bool GetReferencedElementId(DmElementHandle_t hElement, DmUniqueId_t* pId) const = 0;
    // Whether the name table has refused a name since the read in progress began: it holds as many
    // names as its ids can tell apart. The data model then fails the read with one line naming the
    // cause, so a reader that meets the failed add stops without a message of its own.
    virtual bool HasRefusedName() const = 0;

protected:
    ~IDmSerializerServices() = default;
};

extern IDmSerializerServices* g_pDmSerializerServices;
