// The converter program: one FBX or QSK file in, one ZEF file out per run.
#pragma once
#include "appframework/appsystemgroup.h"
#include "foundation/utlstring.h"

class CDmElement;

class CScenepressApp : public CDefaultAppSystemGroup<CNimboAppSystemGroup>
{
public:
    bool Create() override;
    bool PreInit() override;
    int Main() override;
    void PostShutdown() override;
    void Destroy() override;

    void PrintHelp();
    bool ParseArguments();
    bool Convert();
    CDmElement* ImportQSK(const char* pPath);
    CDmElement* ImportFBX(const char* pPath);

private:
    int m_nVerbosity = 0;
    CUtlString m_inputPath;
    CUtlString m_outputPath;
};
