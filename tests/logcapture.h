// Collects everything logged while it lives, for tests that check messages.
#pragma once
#include <string>

#include "platform/corert/dbg.h"

class CLogCapture : public ILoggingListener
{
public:
    // The logging system holds this object's address until the destructor runs, so a capture must
    // end before the scope of anything its Log needs.
    CLogCapture() { LoggingSystem_RegisterLoggingListener(this); }
    ~CLogCapture() override { LoggingSystem_UnregisterLoggingListener(this); }
    void Log(const LoggingContext_t* pContext, const char* pMessage) override
    {
        m_Text += pMessage;
        // Warnings land in both strings; other severities only in m_Text.
        if (pContext->m_Severity == LS_WARNING)
            m_Warnings += pMessage;
    }
    const std::string& Text() const { return m_Text; }
    const std::string& Warnings() const { return m_Warnings; }
    void Clear() { m_Text.clear(); m_Warnings.clear(); }

private:
    std::string m_Text;
    std::string m_Warnings;
};
