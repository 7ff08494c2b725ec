// Console variables: named settings held as text with float and int forms, limits and a change callback.
#pragma once
#include "foundation/color.h"
#include "platform/public/icvar.h"

// Flags used by this code.
enum
{
    FCVAR_NONE = 0,
    FCVAR_UNLISTED = 0x1,          // the variable does not join the process-wide list
    FCVAR_DEVELOPMENTONLY = 0x2,   // added unless one of FCVAR_RELEASE_MASK is given
    FCVAR_NEVER_AS_STRING = 0x1000,  // the text form is never updated
    FCVAR_RELEASE_MASK = 0x80 | 0x200 | 0x4000 | 0x80000,
    FCVAR_DEFERRED_MASK = 0x100000 | 0x200000 | 0x800000,  // changes may be deferred to the service
};

class ConCommandBase;

// Hands variables to the console-variable service; nothing installs one in this program.
class IConCommandBaseAccessor
{
public:
    virtual bool RegisterConCommandBase(ConCommandBase* pVar) = 0;

protected:
    ~IConCommandBaseAccessor() = default;
};

class CDefaultAccessor final : public IConCommandBaseAccessor
{
public:
    bool RegisterConCommandBase(ConCommandBase* pVar) override;
};

class ConCommandBase
{
public:
    ConCommandBase() = default;
    ConCommandBase(const ConCommandBase&) = delete;
    ConCommandBase& operator=(const ConCommandBase&) = delete;
    virtual ~ConCommandBase();

    virtual bool IsCommand() const { return true; }
    virtual bool IsFlagSet(int nFlag) const { return (m_nFlags & nFlag) != 0; }
    virtual void AddFlags(int nFlags) { m_nFlags |= nFlags; }
    virtual void RemoveFlags(int nFlags) { m_nFlags &= ~nFlags; }
    virtual int GetFlags() const { return m_nFlags; }
    virtual const char* GetName() const { return m_pName; }
    virtual const char* GetHelpText() const { return m_pHelpString; }
    virtual bool IsRegistered() const { return m_bRegistered; }
    virtual int GetDLLIdentifier() const { return -1; }

    const ConCommandBase* GetNext() const { return m_pNext; }
    // Head of the process-wide list, newest first.
    static const ConCommandBase* GetCommands() { return s_pConCommandBases; }

    // Null: variables are never handed to the service.
    static IConCommandBaseAccessor* s_pAccessor;

protected:
    virtual void Create(const char* pName, const char* pHelpString, int nFlags);
    virtual void Init();

    ConCommandBase* m_pNext = nullptr;
    bool m_bRegistered = false;
    const char* m_pName = nullptr;
    const char* m_pHelpString = "";
    int m_nFlags = 0;

    static ConCommandBase* s_pConCommandBases;
};

class ConVar : public ConCommandBase, public IConVar
{
public:
    ConVar(const char* pName, const char* pDefaultValue, int nFlags = 0);
    ConVar(const char* pName, const char* pDefaultValue, int nFlags, const char* pHelpString);
    ConVar(const char* pName, const char* pDefaultValue, int nFlags, const char* pHelpString, bool bMin, float flMin,
           bool bMax, float flMax, FnChangeCallback_t pCallback = nullptr);
    ~ConVar() override;

    bool IsCommand() const override { return false; }
    bool IsFlagSet(int nFlag) const override;
    void AddFlags(int nFlags) override;
    int GetFlags() const override;
    const char* GetName() const override;
    const char* GetHelpText() const override;
    bool IsRegistered() const override;

    // Setters of the interface view; each acts on the parent.
    void SetValue(Color value) override;
    void SetValue(int nValue) override;
    void SetValue(float flValue) override;
    void SetValue(const char* pValue) override;
    const char* GetBaseName() const override;
    int GetPlayerSlot() const override { return 0; }

    // Values, read from the parent.
    float GetFloat() const { return m_pParent->m_flValue; }
    int GetInt() const { return m_pParent->m_nValue; }
    bool GetBool() const { return GetInt() != 0; }
    const char* GetString() const;
    const char* GetDefault() const { return m_pParent->m_pDefaultValue; }
    bool GetMin(float& flMin) const;
    bool GetMax(float& flMax) const;

protected:
    void Init() override;

    virtual void InternalSetValue(const char* pValue);
    virtual void InternalSetFloatValue(float flValue);
    virtual void InternalSetIntValue(int nValue);
    virtual void InternalSetColorValue(Color value);
    virtual bool ClampValue(float& flValue);
    virtual void ChangeStringValue(const char* pValue, float flOldValue);
    virtual void Create(const char* pName, const char* pDefaultValue, int nFlags, const char* pHelpString, bool bMin,
                        float flMin, bool bMax, float flMax, FnChangeCallback_t pCallback);

private:
    using ConCommandBase::Create;

    ConVar* m_pParent = this;
    const char* m_pDefaultValue = "";
    char* m_pString = nullptr;
    int m_nStringLength = 0;
    float m_flValue = 0.0f;
    int m_nValue = 0;
    bool m_bHasMin = false;
    float m_flMinValue = 0.0f;
    bool m_bHasMax = false;
    float m_flMaxValue = 0.0f;
    FnChangeCallback_t m_fnChangeCallback = nullptr;
};

// A nameless placeholder variable whose int, float and text setters do nothing.
class CEmptyConVar final : public ConVar
{
public:
    CEmptyConVar();
    bool IsFlagSet(int) const override { return false; }
    const char* GetName() const override { return ""; }
    using ConVar::SetValue;
    void SetValue(int) override {}
    void SetValue(float) override {}
    void SetValue(const char*) override {}
};

extern CEmptyConVar s_EmptyConVar;
