#include "utils/scenepress/scenepressapp.h"

#include "datamodel/idatamodel.h"
#include "foundation/connectlists.h"
#include "foundation/p4file.h"
#include "foundation/strtools.h"
#include "mathlib/mathlib.h"
#include "platform/corert/commandline.h"
#include "platform/corert/dbg.h"
#include "platform/public/ifilesystem.h"
#include "platform/public/ip4.h"
#include "platform/public/ishadekit.h"
#include "serializers/dmserializers.h"

bool CScenepressApp::Create()
{
    if (!CommandLine_Corert()->FindParm("-nop4"))
        AddSystem(LoadModule("revctl.so"), P4_INTERFACE_VERSION);

    const AppSystemInfo_t systems[] = {
        {"shadekit.so", SHADEKIT_INTERFACE_VERSION},
        {"", ""},
    };
    AddSystems(systems);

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

    CreateInterfaceFn factory = GetFactory();
    ConnectLayer1Interfaces(&factory, 1);
    ConnectLayer2Interfaces(&factory, 1);
    ConnectLayer3Interfaces(&factory, 1);

    if (!ConnectDataModel(factory))
        return false;
    if (InitDataModel() != INIT_OK)
        return false;

    if (g_pFullFileSystem && g_pDataModel)
    {
        SetupSearchPaths(nullptr, false, true);
        return true;
    }
    Warning("Error! scenepress is missing a required interface!\n");
    return false;
}

int CScenepressApp::Main()
{
    g_pFullFileSystem->AddSearchPath("", "LOCAL", PATH_ADD_TO_HEAD, 0);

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

void CScenepressApp::PostShutdown()
{
    ShutdownDataModel();
    DisconnectDataModel();
    DisconnectLayer3Interfaces();
    DisconnectLayer2Interfaces();
    DisconnectLayer1Interfaces();
}

void CScenepressApp::Destroy()
{
}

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
    for (int i = 0; i < pCmdLine->ParmCount(); ++i)
        if (K_CompareStringsNoCase(pCmdLine->GetParm(i), "-v") == 0)
            ++m_nVerbosity;

    if (const char* pInput = pCmdLine->ParmValue("-i", static_cast<const char*>(nullptr)))
        m_inputPath = pInput;
    if (const char* pOutput = pCmdLine->ParmValue("-o", static_cast<const char*>(nullptr)))
        m_outputPath = pOutput;

    for (int i = 1; m_inputPath.IsEmpty() && i < pCmdLine->ParmCount(); ++i)
        if (g_pFullFileSystem->DoesFileExist(pCmdLine->GetParm(i), nullptr) &&
            !g_pFullFileSystem->IsDirectory(pCmdLine->GetParm(i), nullptr))
            m_inputPath = pCmdLine->GetParm(i);

    if (m_outputPath.IsEmpty())
        m_outputPath = m_inputPath;

    if (m_inputPath.IsEmpty())
    {
        Error("Error! No -i <filename> specified, nothing to do\n");
        return false;
    }
    return true;
}

bool CScenepressApp::Convert()
{
    if (!ParseArguments())
        return false;

    const char* pExtension = K_FindExtension(m_inputPath.Get());
    CDmElement* pRoot = pExtension && K_CompareStringsNoCase(pExtension, "qsk") == 0 ? ImportQSK(m_inputPath.Get())
                                                                                       : ImportFBX(m_inputPath.Get());
    if (!pRoot)
    {
        Warning("Error! Couldn't read file: %s\n", m_inputPath.Get());
        return false;
    }
    // Saving needs the data model, which the readers bring along; nothing reaches here before them.
    return false;
}

// No reader is part of the program yet: every input is one it cannot read.
CDmElement* CScenepressApp::ImportQSK(const char*)
{
    return nullptr;
}

CDmElement* CScenepressApp::ImportFBX(const char*)
{
    return nullptr;
}
