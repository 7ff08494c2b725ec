// The console-variable service handed to application groups by kstdlib.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/public/icvar.h"

namespace
{
// One mutex guards both lists. It is not recursive, so no method may call out to a variable or a
// callback while holding it.
class CCvarService final : public ICvar
{
public:
    bool Connect(CreateInterfaceFn) override { return true; }
    void Disconnect() override {}
    void* QueryInterface(const char* pInterfaceName) override
    {
        // Cast to ICvar before it becomes void*, because the caller turns the void* back into an
        // ICvar pointer and the two types must match.
        return pInterfaceName && strcmp(pInterfaceName, CVAR_INTERFACE_VERSION) == 0 ? static_cast<ICvar*>(this) : nullptr;
    }
    int Init() override { return INIT_OK; }
    void Shutdown() override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The list holds borrowed pointers: clearing forgets the commands and deletes none.
        m_Commands.clear();
        m_GlobalCallbacks.clear();
    }

    void RegisterConCommand(ConCommandBase* pCommand) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // A null or already listed command is ignored, so repeated registration leaves one entry.
        if (pCommand && std::find(m_Commands.begin(), m_Commands.end(), pCommand) == m_Commands.end())
            m_Commands.push_back(pCommand);
    }

    // No other thread owns values here, so nothing ever waits: a deferred value is set at once.
    bool CanSetValuesNow() override { return true; }
    // Runs without the mutex, so a SetValue that reports its change through
    // CallGlobalChangeCallbacks does not deadlock.
    void DeferSetValue(IConVar* pVar, const char* pValue) override
    {
        if (pVar)
            pVar->SetValue(pValue);
    }
    void DeferSetValue(IConVar* pVar, float flValue) override
    {
        if (pVar)
            pVar->SetValue(flValue);
    }
    void DeferSetValue(IConVar* pVar, int nValue) override
    {
        if (pVar)
            pVar->SetValue(nValue);
    }

    void InstallGlobalChangeCallback(FnChangeCallback_t pCallback) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Kept once and in order of installation, which is also the order of the calls.
        if (pCallback && std::find(m_GlobalCallbacks.begin(), m_GlobalCallbacks.end(), pCallback) == m_GlobalCallbacks.end())
            m_GlobalCallbacks.push_back(pCallback);
    }
    void RemoveGlobalChangeCallback(FnChangeCallback_t pCallback) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Removing a callback that is not installed changes nothing.
        m_GlobalCallbacks.erase(std::remove(m_GlobalCallbacks.begin(), m_GlobalCallbacks.end(), pCallback),
                                m_GlobalCallbacks.end());
    }
    void CallGlobalChangeCallbacks(IConVar* pVar, const char* pOldValue, float flOldValue) override
    {
        std::vector<FnChangeCallback_t> callbacks;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // If A removes B while the copy {A, B} is walked, B is still called this time and is
            // gone from the next change on. What a callback uses must therefore outlive a walk
            // already begun, on this or another thread.
            callbacks = m_GlobalCallbacks;
        }
        // A callback may install or remove callbacks, so the copy is walked.
        for (FnChangeCallback_t pCallback : callbacks)
            pCallback(pVar, pOldValue, flOldValue);
    }

private:
    std::mutex m_Mutex;
    std::vector<ConCommandBase*> m_Commands;
    std::vector<FnChangeCallback_t> m_GlobalCallbacks;
};

CCvarService& Service()
{
    // The static's initialisation is thread-safe, so simultaneous first callers get the same
    // object.
    static CCvarService* s_pService = new CCvarService;  // lives to the end: variables change during exit
    return *s_pService;
}

void* CvarFactory(const char* pName, int* pReturnCode)
{
    void* p = Service().QueryInterface(pName);
    // The return code is optional. A null or unknown name gives a null pointer and IFACE_FAILED.
    if (pReturnCode)
        *pReturnCode = p ? IFACE_OK : IFACE_FAILED;
    return p;
}
}  // namespace

CreateInterfaceFn KStdLib_GetICVarFactory()
{
    return CvarFactory;
}
