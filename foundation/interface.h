// The interface registry, its exported factory, and loading of component modules.
#pragma once
#include "platform/public/iappsystem.h"

// One entry of a module's registry; built by a static initialiser, it links itself at the head.
class InterfaceRegistration
{
public:
    using InstantiateFn = void* (*)();
    InterfaceRegistration(InstantiateFn pCreate, const char* pName);

    InstantiateFn m_CreateFn;
    const char* m_pName;
    InterfaceRegistration* m_pNext;

    static InterfaceRegistration* s_pHead;
};

// The module's factory: the object registered under exactly pName, or null (code IFACE_FAILED).
extern "C" __attribute__((visibility("default"))) void* CreateInterface(const char* pName, int* pReturnCode);

// An opened module: the dynamic loader's handle, the same kind the file system's module loader hands out.
class CSysModule;
using ModuleHandle_t = CSysModule*;

enum ModuleLoadFlags_t
{
    MODULE_LOAD_NOFLAGS = 0,
};

// Loads a module. Relative names are looked for only beside the executable: under its "bin"
// folder, or directly when the executable already lives in one. The extension becomes ".so".
// A module exporting "BuiltDebug" is refused fatally unless "-allowdebug" is given.
ModuleHandle_t Module_Load(const char* pName, int nFlags = MODULE_LOAD_NOFLAGS);
// Tries the "-xlsp" or "-ds" variant of the name first when one is asked for on the command line.
ModuleHandle_t Module_LoadWithVariant(const char* pName);
ModuleHandle_t Module_LoadFile(const char* pName);
void Module_Unload(ModuleHandle_t hModule);
// The module's exported "CreateInterface"; null for a null handle or a module without one.
CreateInterfaceFn Module_GetFactory(ModuleHandle_t hModule);

// Test seams. The directory relative names are resolved against (nullptr: the executable's own),
// and the call that opens one file (nullptr: the dynamic loader).
void Module_SetBaseDirectory(const char* pDirectory);
using ModuleOpenFunc_t = void* (*)(const char* pPath);
void Module_SetOpenFunc(ModuleOpenFunc_t pFunc);
