/*
 * Keeps the process arguments as a list of strings and answers option lookups from it. Either
 * CreateCmdLine replaces the whole list; lookups by name go through FindParm, and an option's
 * value is simply the entry after it. Every change to the list ends in Rebuild, which refreshes
 * the joined text. Pointers handed out from these strings last only until the next change.
 */
#include "platform/corert/commandline.h"

#include <strings.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
class CCommandLine final : public ICommandLine
{
public:
    void CreateCmdLine(int argc, char** argv) override
    {
        m_Parms.clear();
        for (int i = 0; i < argc; ++i)
            m_Parms.emplace_back(argv[i] ? argv[i] : "");
        Rebuild();
    }

    // A quote counts only at the start of a parameter and has no escape: -a "b c" gives -a and b
    // c, while -a="b c" splits into -a="b and c". Empty quotes give an empty parameter, and an
    // unclosed quote runs to the end of the text. The first parameter lands at index 0, which
    // FindParm never matches.
    void CreateCmdLine(const char* pCommandLine) override
    {
        m_Parms.clear();
        const char* p = pCommandLine ? pCommandLine : "";
        while (*p)
        {
            while (*p == ' ' || *p == '\t')
                ++p;
            if (!*p)
                break;
            std::string parm;
            if (*p == '"')
            {
                ++p;
                while (*p && *p != '"')
                    parm += *p++;
                if (*p == '"')
                    ++p;
            }
            else
            {
                while (*p && *p != ' ' && *p != '\t')
                    parm += *p++;
            }
            m_Parms.push_back(std::move(parm));
        }
        Rebuild();
    }

    const char* GetCmdLine() const override { return m_Full.c_str(); }

    const char* CheckParm(const char* pParm, const char** ppValue) const override
    {
        if (ppValue)
            *ppValue = nullptr;
        int i = FindParm(pParm);
        if (!i)
            return nullptr;
        if (ppValue && i + 1 < ParmCount())
        {
            const std::string& next = m_Parms[i + 1];
            // Anything starting with - or + counts as the next option here, so -x -5 leaves the
            // value null, while ParmValue hands out -5 because it is a number.
            if (next.empty() || (next[0] != '-' && next[0] != '+'))
                *ppValue = next.c_str();
        }
        return m_Parms[i].c_str();
    }

    const char* ParmValue(const char* pParm, const char* pDefault) const override
    {
        int i = FindParm(pParm);
        if (!i || i + 1 >= ParmCount())
            return pDefault;
        const std::string& next = m_Parms[i + 1];
        if (!next.empty() && (next[0] == '-' || next[0] == '+') && !IsNumber(next))
            return pDefault;
        return next.c_str();
    }

    int ParmValue(const char* pParm, int nDefault) const override
    {
        // A null default tells a missing value from a present one; present text that is not a
        // number gives 0 through atoi, not nDefault.
        const char* v = ParmValue(pParm, static_cast<const char*>(nullptr));
        return v ? atoi(v) : nDefault;
    }

    float ParmValue(const char* pParm, float flDefault) const override
    {
        const char* v = ParmValue(pParm, static_cast<const char*>(nullptr));
        return v ? static_cast<float>(atof(v)) : flDefault;
    }

    int ParmCount() const override { return static_cast<int>(m_Parms.size()); }

    int FindParm(const char* pParm) const override
    {
        if (!pParm)
            return 0;
        for (int i = 1; i < ParmCount(); ++i)
            if (strcasecmp(m_Parms[i].c_str(), pParm) == 0)
                return i;
        return 0;
    }

    const char* GetParm(int nIndex) const override
    {
        if (nIndex < 0 || nIndex >= ParmCount())
            return "";
        return m_Parms[nIndex].c_str();
    }

    void AppendParm(const char* pParm, const char* pValue) override
    {
        if (!pParm)
            return;
        if (FindParm(pParm))
            RemoveParm(pParm);
        m_Parms.emplace_back(pParm);
        if (pValue)
            m_Parms.emplace_back(pValue);
        Rebuild();
    }

    void RemoveParm(const char* pParm) override
    {
        int i = FindParm(pParm);
        if (!i)
            return;
        int end = i + 1;
        // Plain values after the option go with it: for -a 1 2 -b, end stops at -b and three
        // entries are erased.
        while (end < ParmCount() && !m_Parms[end].empty() && m_Parms[end][0] != '-' && m_Parms[end][0] != '+')
            ++end;
        m_Parms.erase(m_Parms.begin() + i, m_Parms.begin() + end);
        Rebuild();
    }

private:
    static bool IsNumber(const std::string& s)
    {
        char* end = nullptr;
        strtod(s.c_str(), &end);
        // The whole text must be read, and at least one character of it, so -5 passes but -5x and
        // an empty string do not.
        return end && *end == '\0' && end != s.c_str();
    }

    // Quotes are not put back, so a parameter holding spaces would split if this text were parsed
    // again.
    void Rebuild()
    {
        m_Full.clear();
        for (size_t i = 0; i < m_Parms.size(); ++i)
        {
            if (i)
                m_Full += ' ';
            m_Full += m_Parms[i];
        }
    }

    std::vector<std::string> m_Parms;
    std::string m_Full;
};
}  // namespace

ICommandLine* CommandLine_Corert()
{
    // Made on the first call and never deleted, so it can still be used while statics are
    // destroyed at exit.
    static CCommandLine* s = new CCommandLine;
    return s;
}
