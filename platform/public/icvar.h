// The console-variable service and the interface view of one variable.
#pragma once
#include "platform/public/iappsystem.h"

#define CVAR_INTERFACE_VERSION "KEngineCvar007"

class Color;
class ConCommandBase;
class IConVar;

// Called after a value change with the text and float value the variable held before.
using FnChangeCallback_t = void (*)(IConVar* pVar, const char* pOldValue, float flOldValue);

class IConVar
{
public:
    virtual void SetValue(Color value) = 0;
    virtual void SetValue(int nValue) = 0;
    virtual void SetValue(float flValue) = 0;
    virtual void SetValue(const char* pValue) = 0;
    virtual const char* GetName() const = 0;
    // The name of the variable whose values this one uses.
    virtual const char* GetBaseName() const = 0;
    virtual bool IsFlagSet(int nFlag) const = 0;
    // Which player slot the variable belongs to; always 0 here.
    virtual int GetPlayerSlot() const = 0;

protected:
    ~IConVar() = default;
};

class ICvar : public IAppSystem
{
public:
    virtual void RegisterConCommand(ConCommandBase* pCommand) = 0;

    // False while values of variables with a deferral flag must be handed over for later.
    virtual bool CanSetValuesNow() = 0;
    virtual void DeferSetValue(IConVar* pVar, const char* pValue) = 0;
    virtual void DeferSetValue(IConVar* pVar, float flValue) = 0;
    virtual void DeferSetValue(IConVar* pVar, int nValue) = 0;

    // Callbacks told of every value change of every variable.
    virtual void InstallGlobalChangeCallback(FnChangeCallback_t pCallback) = 0;
    virtual void RemoveGlobalChangeCallback(FnChangeCallback_t pCallback) = 0;
    virtual void CallGlobalChangeCallbacks(IConVar* pVar, const char* pOldValue, float flOldValue) = 0;

protected:
    ~ICvar() = default;
};

// The factory of the console-variable service in kstdlib; answers CVAR_INTERFACE_VERSION.
CreateInterfaceFn KStdLib_GetICVarFactory();
