// The process command line: options are matched without regard to case.
#pragma once

class ICommandLine
{
public:
    virtual ~ICommandLine() = default;
    virtual void CreateCmdLine(int argc, char** argv) = 0;
    virtual void CreateCmdLine(const char* pCommandLine) = 0;
    virtual const char* GetCmdLine() const = 0;
    // The argument after pParm when present, else pDefault.
    virtual const char* CheckParm(const char* pParm, const char** ppValue = nullptr) const = 0;
    virtual const char* ParmValue(const char* pParm, const char* pDefault = nullptr) const = 0;
    virtual int ParmValue(const char* pParm, int nDefault) const = 0;
    virtual float ParmValue(const char* pParm, float flDefault) const = 0;
    virtual int ParmCount() const = 0;
    // Index of the parameter, 0 when absent (index 0 is the program name).
    virtual int FindParm(const char* pParm) const = 0;
    virtual const char* GetParm(int nIndex) const = 0;
    virtual void AppendParm(const char* pParm, const char* pValue) = 0;
    virtual void RemoveParm(const char* pParm) = 0;
};

ICommandLine* CommandLine_Corert();
