/*
 * Supplies do-nothing undo record makers: their null result tells the caller to carry out the
 * change directly, and the two setters ignore their arguments because no record exists to receive
 * them.
 */
#include "datamodel/dmundorecords.h"

// No undo manager keeps records yet: every change runs unrecorded.

IUndoElement* CreateUndoCreateElement()
{
    return nullptr;
}

void SetUndoCreateElementHandle(IUndoElement*, DmElementHandle_t) {}

IUndoElement* CreateUndoDestroyElement(DmElementHandle_t)
{
    return nullptr;
}

IUndoElement* CreateUndoAttributeAdd(CDmElement*, const char*)
{
    return nullptr;
}

void SetUndoAttributeAddAttribute(IUndoElement*, CDmAttribute*) {}

IUndoElement* CreateUndoAttributeRemove(CDmElement*, CDmAttribute*)
{
    return nullptr;
}

IUndoElement* CreateUndoAttributeRename(CDmAttribute*, const char*)
{
    return nullptr;
}
