// A printf-formatted string held in a fixed buffer of its own; no heap memory.
#pragma once
#include <cstdarg>

#include "foundation/strtools.h"

template <int SIZE_BUF>
class CFmtStrN
{
    static_assert(SIZE_BUF > 0);

public:
    // Text that does not fit is cut silently at SIZE_BUF - 1 characters.
    explicit CFmtStrN(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        K_FormatStringVReportTruncation(m_szBuf, SIZE_BUF, format, args, nullptr);
        va_end(args);
        m_szBuf[SIZE_BUF - 1] = 0;
        m_nLength = K_StringLength(m_szBuf);
    }

    const char* Get() const { return m_szBuf; }
    operator const char*() const { return m_szBuf; }
    int Length() const { return m_nLength; }

private:
    char m_szBuf[SIZE_BUF];
    int m_nLength;
};
