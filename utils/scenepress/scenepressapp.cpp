/*
 * Converts one FBX or QSK file to a ZEF file and tells through the exit code whether it was
 * written. Create loads the modules, PreInit connects the interfaces and the data model, Main does
 * the work and PostShutdown takes the connections down; each step relies on the one before.
 * Convert gets its paths from ParseArguments, lets one of two importers build the element tree,
 * checks the output name and saves. The paths, the verbosity and the reader's refusal reason pass
 * between these steps as members.
 */
#include "utils/scenepress/scenepressapp.h"

#include <string>

#include "datamodel/dmelement.h"
#include "datamodel/idatamodel.h"
#include "elements/elementregistry.h"
#include "foundation/connectlists.h"
#include "foundation/p4file.h"
#include "foundation/strtools.h"
#include "importers/fbx/dmfbxserializer.h"
#include "importers/fbx/fbxsystem.h"
#include "importers/qsk/dmqskserializer.h"
#include "mathlib/mathlib.h"
#include "platform/corert/commandline.h"
#include "platform/corert/dbg.h"
#include "platform/public/ifilesystem.h"
#include "platform/public/ip4.h"
#include "platform/public/ishadekit.h"
#include "serializers/dmserializers.h"

namespace
{
// Keeps what is logged while it lives, beside the listeners that print it.
class CLoggedText final : public ILoggingListener
{
public:
    CLoggedText() { LoggingSystem_RegisterLoggingListener(this); }
    ~CLoggedText() override { LoggingSystem_UnregisterLoggingListener(this); }
    // A copy would not be registered, yet its destructor would unregister it.
    CLoggedText(const CLoggedText&) = delete;
    CLoggedText& operator=(const CLoggedText&) = delete;

    // Messages are joined as they come, so a text logged in several pieces is still found.
    void Log(const LoggingContext_t*, const char* pMessage) override { m_Text += pMessage; }
    // Null never counts as held; an empty text always does, as find places it at position 0.
    bool Holds(const char* pText) const { return pText && m_Text.find(pText) != std::string::npos; }

private:
    std::string m_Text;
};

// While it lives a run that a fatal error ends (memory running out in a large file) names the input
// in its last line.
class CFatalErrorInput
{
public:
    explicit CFatalErrorInput(const char* pPath)
    {
        const std::string line = std::string("Error! Stopped while converting file: ") + pPath;
        SetFatalErrorContext(line.c_str());
    }
    ~CFatalErrorInput() { SetFatalErrorContext(nullptr); }
    CFatalErrorInput(const CFatalErrorInput&) = delete;
    CFatalErrorInput& operator=(const CFatalErrorInput&) = delete;
};
}  // namespace

bool CScenepressApp::Create()
{
    // Main looks at the same option again to set the dummy mode.
    if (!CommandLine_Corert()->FindParm("-nop4"))
        AddSystem(LoadModule("revctl.so"), P4_INTERFACE_VERSION);

    const AppSystemInfo_t systems[] = {
        {"shadekit.so", SHADEKIT_INTERFACE_VERSION},
        {"", ""},
    };
    AddSystems(systems);

    // The result of AddSystems is not read; this lookup decides whether the start goes on.
    IShadeKit* pShadeKit = FindSystem<IShadeKit>(SHADEKIT_INTERFACE_VERSION);
    if (!pShadeKit)
    {
        Warning("Error! scenepress unable to connect to material system interface!\n");
        return false;
    }
    pShadeKit->SetShaderBackEndModule("blankgpu.so");
    return true;
}

bool CScenepressApp::PreInit()
{
    InitMathLibrary(2.2f, 2.2f, 0.0f, 2, true, true, true, true);

    // One factory serves all three layers. PostShutdown disconnects them in the opposite order.
    CreateInterfaceFn factory = GetFactory();
    ConnectLayer1Interfaces(&factory, 1);
    ConnectLayer2Interfaces(&factory, 1);
    ConnectLayer3Interfaces(&factory, 1);

    // The element classes must be registered before the connect installs their factories.
    RegisterElementClasses();
    if (!ConnectDataModel(factory))
        return false;
    if (InitDataModel() != INIT_OK)
        return false;

    // Main, ParseArguments and Convert use these globals without testing them, so a start that
    // lacks either must end here.
    if (g_pFullFileSystem && g_pDataModel)
    {
        SetupSearchPaths(nullptr, false, true);
        InstallFbxSystem();
        return true;
    }
    Warning("Error! scenepress is missing a required interface!\n");
    return false;
}

int CScenepressApp::Main()
{
    g_pFullFileSystem->AddSearchPath("", "LOCAL", PATH_ADD_TO_HEAD, 0);

    // Help comes before any conversion: with "-h" a valid "-i" is ignored, and the exit code is
    // the one for nothing written.
    if (CommandLine_Corert()->FindParm("-h") || CommandLine_Corert()->FindParm("-help"))
    {
        PrintHelp();
        return APP_EXIT_NOTHING_WRITTEN;
    }

    // Without the client beside the executable every file operation succeeds and nothing is tracked.
    if (!g_pFullFileSystem->DoesFileExist("revctl.so", "EXECUTABLE_PATH") || CommandLine_Corert()->FindParm("-nop4"))
        g_p4factory->SetDummyMode(true);
    g_p4factory->SetChangelistDescription("scenepress");

    return Convert() ? APP_EXIT_WRITTEN : APP_EXIT_NOTHING_WRITTEN;
}

// Undoes PreInit backwards: the FBX system and the data model go while the interfaces beneath them
// are still connected.
void CScenepressApp::PostShutdown()
{
    ShutdownFbxSystem();
    ShutdownDataModel();
    DisconnectDataModel();
    DisconnectLayer3Interfaces();
    DisconnectLayer2Interfaces();
    DisconnectLayer1Interfaces();
}

void CScenepressApp::Destroy()
{
}

// Msg takes a format string, so a percent sign added to this text has to be doubled.
void CScenepressApp::PrintHelp()
{
    Msg("\n");
    Msg("NAME\n");
    Msg("  scenepress - Converts an FBX or QSK file to a ZEF model or animation file\n");
    Msg("\n");
    Msg("SYNOPSIS\n");
    Msg("  scenepress [ opts ... ] -i <filename.fbx> -o <filename.zef>\n");
    Msg("\n");
    Msg("  -h | -help . . . . . Prints this information\n");
    Msg("  -nop4  . . . . . . . Turns off Perforce integration\n");
    Msg("  -ufc . . . . . . . . _'s in delta names means they are corrective states\n");
    Msg("  -v . . . . . . . . . Each -v increases verbosity\n");
    Msg("  -a . . . . . . . . . Convert animation, normally models are converted.\n"
        "                       Animation supported for FBX & QSK files.\n");
    Msg("  -fps <#> . . . . . . If converting QSK animation, frame rate is assumed to\n"
        "                       be 30 fps. Specify actual frame rate if it's not 30 fps.\n"
        "                       not needed for FBX\n");
    Msg("  -removePrefix <$>  . Removes prefix to name of created nodes\n");
    Msg("  -addPrefix <$> . . . Adds prefix to name of created nodes\n");
    Msg("  -binary  . . . . . . Writes ZEF file in binary encoding, default keyvalues2 encoding\n");
    Msg("\n");
    Msg("DESCRIPTION\n");
    Msg("  Converts an FBX or QSK file to a ZEF file.  File is saved in same\n"
        "  location as source file with extension changed\n"
        "\n"
        "  Type of input file is determined by extension, .fbx or .qsk\n");
    Msg("\n");
    Msg("  -removePrefix is processed before -addPrefix.  No characters are assumed\n"
        "  by either option.  For example, \"TarnoBiped.\" needs to be specified\n"
        "  including the \".\" character\n");
    Msg("\n");
    Msg("\n");
}

bool CScenepressApp::ParseArguments()
{
    ICommandLine* pCmdLine = CommandLine_Corert();
    m_nVerbosity = 0;
    // Counted by hand because repeats matter: "-v -v" gives 2.
    for (int i = 0; i < pCmdLine->ParmCount(); ++i)
        if (K_CompareStringsNoCase(pCmdLine->GetParm(i), "-v") == 0)
            ++m_nVerbosity;

    if (const char* pInput = pCmdLine->ParmValue("-i", static_cast<const char*>(nullptr)))
        m_inputPath = pInput;
    // The null default tells a missing "-o" from an empty one; the two are treated differently
    // below.
    const char* pOutput = pCmdLine->ParmValue("-o", static_cast<const char*>(nullptr));
    if (pOutput)
        m_outputPath = pOutput;

    // Without "-i" the first parameter that names an existing file is the input. Index 0, the
    // program itself, is skipped because it is such a file too; directories, like the value of
    // "-game", are passed over.
    for (int i = 1; m_inputPath.IsEmpty() && i < pCmdLine->ParmCount(); ++i)
        if (g_pFullFileSystem->DoesFileExist(pCmdLine->GetParm(i), nullptr) &&
            !g_pFullFileSystem->IsDirectory(pCmdLine->GetParm(i), nullptr))
            m_inputPath = pCmdLine->GetParm(i);

    // An empty "-o" stays empty, to be refused: it must not write beside the input.
    if (!pOutput)
        m_outputPath = m_inputPath;

    if (m_inputPath.IsEmpty())
    {
        Error("Error! No -i <filename> specified, nothing to do\n");
        return false;
    }
    return true;
}

// True only when the output was saved; Main turns this into the exit code.
bool CScenepressApp::Convert()
{
    if (!ParseArguments())
        return false;
    const CFatalErrorInput fatalErrorInput(m_inputPath.Get());
    CUndoSuspendGuard undoOff;

    // Only the extension "qsk", in upper or lower case, selects the QSK reader. Any other path,
    // even one without an extension, goes to the FBX reader.
    const char* pExtension = K_FindExtension(m_inputPath.Get());
    CDmElement* pRoot = pExtension && K_CompareStringsNoCase(pExtension, "qsk") == 0 ? ImportQSK(m_inputPath.Get())
                                                                                       : ImportFBX(m_inputPath.Get());
    if (!pRoot)
    {
        Warning("Error! Couldn't read file: %s\n", m_inputPath.Get());
        // Only ImportFBX sets this, and only when the reader's logged lines did not hold the
        // reason, so it is not printed twice.
        if (!m_readRefusal.IsEmpty())
            Warning("Error! The file was refused: %s\n", m_readRefusal.Get());
        return false;
    }
    // Kept so that the unload at the end needs nothing from pRoot.
    const DmFileId_t fileid = pRoot->GetFileId();

    CP4File* pInputFile = g_p4factory->CreateP4File(m_inputPath.Get());
    if (pInputFile && !pInputFile->IsUnderVersionControl())
        pInputFile->OpenForAdd();

    bool bSaved = false;
    CP4File* pOutputFile = nullptr;
    char outputName[kMaxOutputPath];
    // The order of the checks matters: outputName is filled by MakeOutputName, so it may be read
    // only after that call has succeeded.
    if (m_outputPath.IsEmpty())
    {
        Warning("Error! Output file name is empty\n");
    }
    else if (!MakeOutputName(m_outputPath.Get(), outputName, sizeof(outputName)))
    {
        // Cutting the name would write another file.
        Warning("Error! Output file name too long: %s\n", m_outputPath.Get());
    }
    else if (NamesDirectory(m_outputPath.Get()) || NamesDirectory(outputName))
    {
        // "dir/" would become the hidden "dir/.zef", and a directory's name a file beside it.
        Warning("Error! Output file name names a directory: %s\n", m_outputPath.Get());
    }
    else
    {
        // Opened before saving, because Perforce normally keeps a tracked file read-only until it
        // is opened for edit.
        pOutputFile = g_p4factory->CreateP4File(outputName);
        if (pOutputFile && pOutputFile->IsUnderVersionControl())
            pOutputFile->OpenForEdit();
        else if (pOutputFile)
            pOutputFile->OpenForAdd();

        const char* pEncoding = CommandLine_Corert()->FindParm("-binary") ? "binary" : "keyvalues2";
        // The format is "model" for animations too; "-binary" changes only the encoding.
        bSaved = g_pDataModel->SaveToFile(outputName, nullptr, pEncoding, "model", pRoot);
        // Without "-v" the bare name stands on a line of its own, which
        // ScenepressTest::ConvertFile expects as the last line.
        if (!bSaved)
            Warning("Error! Couldn't write file: %s\n", outputName);
        else if (m_nVerbosity >= 1)
            Msg("Wrote ZEF: %s\n", outputName);
        else
            Msg("%s\n", outputName);
    }

    // Reached after a refused name or a failed save as well, so the elements read are released
    // either way. pOutputFile may still be null here, which delete accepts.
    g_pDataModel->UnloadFile(fileid);
    delete pOutputFile;
    delete pInputFile;
    return bSaved;
}

CDmElement* CScenepressApp::ImportQSK(const char* pPath)
{
    CDmQskSerializer reader;
    reader.SetImportSkeleton(true);
    reader.SetNodeNameIsFileBase(false);
    reader.SetUpAxis(2);
    reader.SetAnimation(CommandLine_Corert()->FindParm("-a") != 0);
    // The rate sets the key times: at the default 30, frame 5 falls on 5/30 s, 1666 tenths of a
    // millisecond rounded down; at 24 it falls on 2083.
    reader.SetFrameRate(ReadFrameRate());
    return reader.ReadQSK(pPath);
}

CDmElement* CScenepressApp::ImportFBX(const char* pPath)
{
    ICommandLine* pCmdLine = CommandLine_Corert();
    CDmFbxSerializer reader;
    // The "-v" count is not passed on to the reader; it only changes the line Convert prints after
    // saving.
    reader.SetVerbosity(0);
    reader.SetUnderscoreCorrective(pCmdLine->FindParm("-ufc") != 0);
    reader.SetAnimation(pCmdLine->FindParm("-a") != 0);
    // Without the option the reader's own setting stays untouched.
    if (const char* pPrefix = pCmdLine->ParmValue("-removePrefix", static_cast<const char*>(nullptr)))
        reader.SetRemovePrefix(pPrefix);
    if (const char* pPrefix = pCmdLine->ParmValue("-addPrefix", static_cast<const char*>(nullptr)))
        reader.SetAddPrefix(pPrefix);
    CDmElement* pRoot;
    {
        // Must exist before the read starts, to catch its lines. The block ends its life before
        // the conversion warnings below are logged.
        CLoggedText logged;
        pRoot = reader.ReadFBX(pPath);
        // The reader's own lines may have given the reason already.
        if (!pRoot && !logged.Holds(reader.GetRefusalReason()))
            m_readRefusal.Set(reader.GetRefusalReason());
    }
    // Conversion errors are only reported; the root is still returned and gets saved.
    if (HasConversionErrors(pRoot))
    {
        CUtlVector<CUtlString> errors;
        GetConversionErrors(pRoot, errors);
        for (const CUtlString& error : errors)
            Warning("Warning! FBX Conversion Error \"%s\": %s\n", pPath, error.Get());
    }
    return pRoot;
}

float CScenepressApp::ReadFrameRate()
{
    // Read in the "C" locale; values below the minimum and text that is no number take the minimum.
    const char* pValue = CommandLine_Corert()->ParmValue("-fps", static_cast<const char*>(nullptr));
    float flRate = 30.0f;
    if (pValue)
    {
        char* pEnd = nullptr;
        // Parsing stops at the first character that does not fit, so "24fps" gives 24. When
        // nothing could be read, pEnd stays at the start.
        flRate = strtof_l(pValue, &pEnd, K_ClassicLocale());
        if (pEnd == pValue)
            flRate = 0.0f;
    }
    // Written this way round so that "nan", which strtof_l accepts, fails the comparison and takes
    // the minimum too.
    return flRate >= kMinFrameRate ? flRate : kMinFrameRate;
}

bool NamesDirectory(const char* pPath)
{
    const int nLength = K_StringLength(pPath);
    // Also keeps the index of the last character from becoming -1.
    if (nLength == 0)
        return false;
    const char last = pPath[nLength - 1];
    // A trailing separator is enough, so "new/" counts even when no such directory exists.
    return last == '/' || last == '\\' || g_pFullFileSystem->IsDirectory(pPath, nullptr);
}

// On false the contents of pOut must not be used: it may be unset or lack the extension.
bool MakeOutputName(const char* pPath, char* pOut, int nOutSize)
{
    // The whole path must fit, although its extension is about to go.
    if (!pPath || K_StringLength(pPath) >= nOutSize)
        return false;
    K_RemoveExtension(pPath, pOut, nOutSize);
    // The ">=" leaves room for the terminator. With nOutSize 12, "model/a.q" becomes 7 + 4 = 11
    // characters and fits; "model/ab.q" would need 8 + 4 = 12 and is refused.
    if (K_StringLength(pOut) + K_StringLength(".zef") >= nOutSize)
        return false;
    K_AppendString(pOut, ".zef", nOutSize);
    return true;
}
