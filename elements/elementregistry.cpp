#include "elements/elementregistry.h"

#include "datamodel/dmelement.h"

#define ELEMENT_CLASS(typeName) IDmElementFactoryInternal* typeName##_Factory();
#define ELEMENT_SETUP(function) void function();
#include "elements/elementclasses.h"
#undef ELEMENT_SETUP
#undef ELEMENT_CLASS

void RegisterElementClasses()
{
    // Function statics: built once, in list order, on the first call; destroyed at exit in reverse.
#define ELEMENT_CLASS(typeName) static CDmFactoryRegistration s_##typeName(#typeName, typeName##_Factory(), true);
#define ELEMENT_SETUP(function) [[maybe_unused]] static const bool s_##function = (function(), true);
#include "elements/elementclasses.h"
#undef ELEMENT_SETUP
#undef ELEMENT_CLASS
}
