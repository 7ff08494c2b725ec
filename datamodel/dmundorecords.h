// Where the core makes the undo records of element-level changes. Each maker answers null when it
// records nothing; the undo manager's code supplies the records. A null record leaves the change to
// run as it does with undo off (an element is destroyed at once, a removed attribute freed at once).
#pragma once
#include "datamodel/dmattributetypes.h"

class CDmAttribute;
class CDmElement;
class IUndoElement;

// Made before the element exists; the handle is given once it does.
IUndoElement* CreateUndoCreateElement();
void SetUndoCreateElementHandle(IUndoElement* pRecord, DmElementHandle_t hElement);
// A non-null record hides the element (its handle becomes unreachable) and owns it from then on.
IUndoElement* CreateUndoDestroyElement(DmElementHandle_t hElement);
// Made before the attribute exists; the attribute is given once it does.
IUndoElement* CreateUndoAttributeAdd(CDmElement* pOwner, const char* pName);
void SetUndoAttributeAddAttribute(IUndoElement* pRecord, CDmAttribute* pAttribute);
// A non-null record takes over the unlinked attribute.
IUndoElement* CreateUndoAttributeRemove(CDmElement* pOwner, CDmAttribute* pAttribute);
IUndoElement* CreateUndoAttributeRename(CDmAttribute* pAttribute, const char* pNewName);
