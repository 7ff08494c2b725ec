// What the element-file encodings need of the data model beyond IDataModel: handles kept for the ids
// of elements that are not in memory, and the re-keying, setting aside and dropping that id conflicts
// call for. The encodings reach the data model through this and IDataModel only.
//
// A read through IDataModel::Unserialize is all or nothing for what was there before it: when it
// fails, every element, handle, id and file id it found is put back as it was.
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
    // Id conflict mode 1: the loaded element leaves its id and handle to the element read, as a
    // deletion keeping its reference record would (DELETE_KEEP). It is destroyed once the read
    // succeeds, and takes both back when the read fails.
    virtual void SetAsideElement(DmElementHandle_t hLoaded) = 0;
    // Id conflict mode 0: an element read that a loaded one stands in for goes, without the elements
    // it refers to, which belong to the file or to the loaded tree.
    virtual void DropElementRead(DmElementHandle_t hElement) = 0;
    // A loaded element that the read writes the file's values into: they are put back when the read
    // fails.
    virtual void PreserveElementValues(DmElementHandle_t hElement) = 0;
    // The id of the element a handle refers to, in memory or kept for a file that is not; false for
    // the null handle and handles that name no element.
    virtual bool GetReferencedElementId(DmElementHandle_t hElement, DmUniqueId_t* pId) const = 0;
    // Whether the name table has refused a name since the read in progress began: it holds as many
    // names as its ids can tell apart. The data model then fails the read with one line naming the
    // cause, so a reader that meets the failed add stops without a message of its own.
    virtual bool HasRefusedName() const = 0;
    // Whether the allocator has refused memory since the read in progress began. Treated as a refused
    // name is: the data model fails the read saying that memory ran out.
    virtual bool HasRefusedMemory() const = 0;
    // Either: what a reader would say of the failure it meets then would blame the file.
    bool HasRefusedNameOrMemory() const { return HasRefusedName() || HasRefusedMemory(); }

protected:
    ~IDmSerializerServices() = default;
};

extern IDmSerializerServices* g_pDmSerializerServices;
