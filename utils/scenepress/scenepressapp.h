// The converter program: one FBX or QSK file in, one ZEF file out per run.
#pragma once
#include "appframework/appsystemgroup.h"
#include "foundation/utlstring.h"

class CDmElement;

// Output names are built in this many bytes; a longer one is refused, never cut.
inline constexpr int kMaxOutputPath = 260;
// The lowest QSK frame rate "-fps" gives.
inline constexpr float kMinFrameRate = 0.1f;

// The path with its extension replaced by ".zef"; false when that does not fit in nOutSize bytes.
bool MakeOutputName(const char* pPath, char* pOut, int nOutSize);
// Whether an output name ends in a separator or names an existing directory.
bool NamesDirectory(const char* pPath);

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
    // "-fps" with its default, at least kMinFrameRate.
    float ReadFrameRate();

private:
    int m_nVerbosity = 0;
    CUtlString m_inputPath;
    // Why the reader refused the input when its own lines did not say so; printed after the refusal.
    CUtlString m_readRefusal;
    CUtlString m_outputPath;
};
