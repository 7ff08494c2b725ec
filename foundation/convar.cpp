/*
 * Builds console variables and changes them, keeping one setting as text, float and int at once.
 * Construction fills the three forms from the default text, then links the variable into a
 * process-wide list and hands it to the accessor if one is set. The public setters forward through
 * m_pParent to the Internal setters, which may defer the change, apply the limits, store the
 * numbers and pass the new text to ChangeStringValue. That last step also runs the change
 * callbacks, so the numbers must be stored before it.
 */
#include "foundation/convar.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "foundation/connectlists.h"
#include "foundation/saturate.h"
#include "platform/corert/dbg.h"
#include "platform/corert/memalloc.h"

// Both pointers start as constants, before any constructor runs, so a global variable in another
// source file can link itself in whatever the order of start-up.
ConCommandBase* ConCommandBase::s_pConCommandBases = nullptr;
IConCommandBaseAccessor* ConCommandBase::s_pAccessor = nullptr;

CEmptyConVar s_EmptyConVar;

namespace
{
constexpr float kLargestFloat = std::numeric_limits<float>::max();

// atof, with infinities and NaN held at the largest float.
float ReadFloat(const char* pText, bool& bInfinite)
{
    // The finite test follows the cast because text such as "1e39" fits a double but becomes
    // infinite as a float. Null text reads as 0.
    float f = pText ? static_cast<float>(atof(pText)) : 0.0f;
    bInfinite = !std::isfinite(f);
    return bInfinite ? kLargestFloat : f;
}
}  // namespace

bool CDefaultAccessor::RegisterConCommandBase(ConCommandBase* pVar)
{
    if (g_pCVar)
        g_pCVar->RegisterConCommand(pVar);
    return true;
}

// Walking the links themselves rather than the nodes lets the head and a middle entry be removed
// the same way. An unlisted variable is simply not found.
ConCommandBase::~ConCommandBase()
{
    // A destroyed variable must not stay reachable from the list.
    for (ConCommandBase** pp = &s_pConCommandBases; *pp; pp = &(*pp)->m_pNext)
    {
        if (*pp == this)
        {
            *pp = m_pNext;
            break;
        }
    }
}

// The name and help pointers are stored, not copied, so the strings must live as long as the
// variable.
void ConCommandBase::Create(const char* pName, const char* pHelpString, int nFlags)
{
    m_pName = pName;
    m_bRegistered = false;
    m_pHelpString = pHelpString ? pHelpString : "";
    m_nFlags = nFlags;
    if (!(nFlags & FCVAR_UNLISTED))
    {
        m_pNext = s_pConCommandBases;
        s_pConCommandBases = this;
    }
    else
    {
        m_pNext = nullptr;
    }
    // Without an accessor the variable is only linked in. Init is virtual, so it must run after
    // the fields above are set.
    if (s_pAccessor)
        Init();
}

void ConCommandBase::Init()
{
    if (s_pAccessor)
        s_pAccessor->RegisterConCommandBase(this);
}

ConVar::ConVar(const char* pName, const char* pDefaultValue, int nFlags)
{
    Create(pName, pDefaultValue, nFlags, nullptr, false, 0.0f, false, 0.0f, nullptr);
}

ConVar::ConVar(const char* pName, const char* pDefaultValue, int nFlags, const char* pHelpString)
{
    Create(pName, pDefaultValue, nFlags, pHelpString, false, 0.0f, false, 0.0f, nullptr);
}

ConVar::ConVar(const char* pName, const char* pDefaultValue, int nFlags, const char* pHelpString, bool bMin,
               float flMin, bool bMax, float flMax, FnChangeCallback_t pCallback)
{
    Create(pName, pDefaultValue, nFlags, pHelpString, bMin, flMin, bMax, flMax, pCallback);
}

ConVar::~ConVar()
{
    g_pMemAlloc->Free(m_pString);
}

bool ConVar::IsFlagSet(int nFlag) const
{
    return (m_pParent->m_nFlags & nFlag) != 0;
}

void ConVar::AddFlags(int nFlags)
{
    m_pParent->m_nFlags |= nFlags;
}

int ConVar::GetFlags() const
{
    return m_pParent->m_nFlags;
}

const char* ConVar::GetName() const
{
    return m_pParent->m_pName;
}

const char* ConVar::GetBaseName() const
{
    return m_pParent->m_pName;
}

const char* ConVar::GetHelpText() const
{
    return m_pParent->m_pHelpString;
}

bool ConVar::IsRegistered() const
{
    return m_pParent->m_bRegistered;
}

const char* ConVar::GetString() const
{
    return m_pParent->m_pString ? m_pParent->m_pString : "";
}

// The limit is written out even when none is in force; only the return value tells whether it
// applies.
bool ConVar::GetMin(float& flMin) const
{
    flMin = m_pParent->m_flMinValue;
    return m_pParent->m_bHasMin;
}

bool ConVar::GetMax(float& flMax) const
{
    flMax = m_pParent->m_flMaxValue;
    return m_pParent->m_bHasMax;
}

void ConVar::SetValue(Color value)
{
    m_pParent->InternalSetColorValue(value);
}

void ConVar::SetValue(int nValue)
{
    m_pParent->InternalSetIntValue(nValue);
}

void ConVar::SetValue(float flValue)
{
    m_pParent->InternalSetFloatValue(flValue);
}

void ConVar::SetValue(const char* pValue)
{
    m_pParent->InternalSetValue(pValue);
}

void ConVar::Init()
{
    ConCommandBase::Init();
}

void ConVar::Create(const char* pName, const char* pDefaultValue, int nFlags, const char* pHelpString, bool bMin,
                    float flMin, bool bMax, float flMax, FnChangeCallback_t pCallback)
{
    m_pParent = this;
    m_pDefaultValue = pDefaultValue ? pDefaultValue : "";
    m_bHasMin = bMin;
    m_flMinValue = flMin;
    m_bHasMax = bMax;
    m_flMaxValue = flMax;
    m_fnChangeCallback = pCallback;

    // Counts the terminator and serves as the buffer's capacity: "0" gives 2. A shorter text set
    // later leaves it unchanged.
    m_nStringLength = static_cast<int>(strlen(m_pDefaultValue)) + 1;
    m_pString = static_cast<char*>(g_pMemAlloc->Alloc(static_cast<size_t>(m_nStringLength)));
    // A failed allocation leaves capacity 0, so the next text change finds its length larger and
    // tries to allocate again.
    if (m_pString)
        memcpy(m_pString, m_pDefaultValue, static_cast<size_t>(m_nStringLength));
    else
        m_nStringLength = 0;

    bool bInfinite;
    m_flValue = ReadFloat(m_pDefaultValue, bInfinite);
    if (bInfinite)
        Warning("ConVar(%s) defined with infinite float value (%s)\n", pName, m_pDefaultValue);
    m_nValue = TruncateToInt32(m_flValue);

    // Flags of 0 become 0x2 here, while 0x80 stays as it is. This must come before the base
    // Create, which stores the flags.
    if (!(nFlags & FCVAR_RELEASE_MASK))
        nFlags |= FCVAR_DEVELOPMENTONLY;

    // Comes last because the base Create may register the variable, and by then its values and
    // limits must be complete.
    ConCommandBase::Create(pName, pHelpString, nFlags);
}

// Returns true only when it changed the value, which tells callers that their own text or int no
// longer matches. A value equal to a limit is left alone.
bool ConVar::ClampValue(float& flValue)
{
    if (m_bHasMin && flValue < m_flMinValue)
    {
        flValue = m_flMinValue;
        return true;
    }
    if (m_bHasMax && flValue > m_flMaxValue)
    {
        flValue = m_flMaxValue;
        return true;
    }
    return false;
}

void ConVar::InternalSetValue(const char* pValue)
{
    // Any one of the deferred bits is enough. The check precedes every change, so a deferred call
    // leaves the old value and runs no callback.
    if (IsFlagSet(FCVAR_DEFERRED_MASK) && g_pCVar && !g_pCVar->CanSetValuesNow())
    {
        g_pCVar->DeferSetValue(this, pValue);
        return;
    }
    float flOldValue = m_flValue;
    bool bInfinite;
    float flNew = ReadFloat(pValue, bInfinite);
    if (bInfinite)
        Warning("Warning:  %s = '%s' is infinite, clamping value.\n", GetName(), pValue);

    // Declared outside the branch because pKeep may still point into it when ChangeStringValue is
    // called. With a maximum of 10, "25" is kept as "10.000000", while "5" stays exactly as given.
    char clamped[32];
    const char* pKeep = pValue ? pValue : "";
    if (ClampValue(flNew))
    {
        snprintf(clamped, sizeof(clamped), "%f", flNew);
        pKeep = clamped;
    }
    m_flValue = flNew;
    m_nValue = TruncateToInt32(flNew);
    // Skipping this call skips the callbacks too, so a variable with this flag changes its numbers
    // without telling anyone.
    if (!(m_nFlags & FCVAR_NEVER_AS_STRING))
        ChangeStringValue(pKeep, flOldValue);
}

void ConVar::InternalSetFloatValue(float flValue)
{
    // An unchanged number is neither deferred nor reported. InternalSetValue has no such test, so
    // setting the same text again does run the callbacks.
    if (flValue == m_flValue)
        return;
    if (IsFlagSet(FCVAR_DEFERRED_MASK) && g_pCVar && !g_pCVar->CanSetValuesNow())
    {
        g_pCVar->DeferSetValue(this, flValue);
        return;
    }
    ClampValue(flValue);
    float flOldValue = m_flValue;
    m_flValue = flValue;
    m_nValue = TruncateToInt32(flValue);
    if (!(m_nFlags & FCVAR_NEVER_AS_STRING))
    {
        char text[32];
        snprintf(text, sizeof(text), "%f", flValue);
        ChangeStringValue(text, flOldValue);
    }
}

void ConVar::InternalSetIntValue(int nValue)
{
    if (nValue == m_nValue)
        return;
    if (IsFlagSet(FCVAR_DEFERRED_MASK) && g_pCVar && !g_pCVar->CanSetValuesNow())
    {
        g_pCVar->DeferSetValue(this, nValue);
        return;
    }
    float flValue = static_cast<float>(nValue);
    // The int is taken back from the float only after clamping. Otherwise the exact int is kept,
    // since a float cannot hold each one: 16777217 is stored as 16777216 in m_flValue.
    if (ClampValue(flValue))
        nValue = TruncateToInt32(flValue);
    float flOldValue = m_flValue;
    m_flValue = flValue;
    m_nValue = nValue;
    if (!(m_nFlags & FCVAR_NEVER_AS_STRING))
    {
        char text[32];
        snprintf(text, sizeof(text), "%d", nValue);
        ChangeStringValue(text, flOldValue);
    }
}

// Colours take the int path, so deferral, limits and callbacks apply to the raw number.
void ConVar::InternalSetColorValue(Color value)
{
    InternalSetIntValue(value.GetRawColor());
}

void ConVar::ChangeStringValue(const char* pValue, float flOldValue)
{
    // The old text outlives the buffer it lives in: the callbacks are given it.
    size_t nOld = m_pString ? strlen(m_pString) + 1 : 1;
    // Old text of up to 63 characters is copied here without an allocation; longer text goes to
    // the heap. If that fails, the callbacks get an empty string.
    char oldStack[64];
    char* pOld = nOld <= sizeof(oldStack) ? oldStack : static_cast<char*>(g_pMemAlloc->Alloc(nOld));
    if (pOld)
    {
        if (m_pString)
            memcpy(pOld, m_pString, nOld);
        else
            pOld[0] = '\0';
    }

    int nLen = static_cast<int>(strlen(pValue)) + 1;
    // The buffer only grows. A pValue that points into m_pString can never be longer than the
    // capacity, so this branch does not free the text being copied.
    if (nLen > m_nStringLength)
    {
        g_pMemAlloc->Free(m_pString);
        m_pString = static_cast<char*>(g_pMemAlloc->Alloc(static_cast<size_t>(nLen)));
        m_nStringLength = m_pString ? nLen : 0;
    }
    // memmove, because pValue may overlap the buffer when a variable is set from its own text.
    if (m_pString)
        memmove(m_pString, pValue, static_cast<size_t>(nLen));

    const char* pOldText = pOld ? pOld : "";
    // The variable's own callback runs before the global ones, and both already see the new value.
    if (m_fnChangeCallback)
        m_fnChangeCallback(this, pOldText, flOldValue);
    if (g_pCVar)
        g_pCVar->CallGlobalChangeCallbacks(this, pOldText, flOldValue);

    // The old text goes away here, so a callback that wants it later must copy it.
    if (pOld && pOld != oldStack)
        g_pMemAlloc->Free(pOld);
}

CEmptyConVar::CEmptyConVar() : ConVar("", "0", 0)
{
}
