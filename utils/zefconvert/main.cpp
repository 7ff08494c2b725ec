// zefconvert -i <input> [-ie <encoding>] -o <output> [-oe <encoding>] -of <format>
// Reads an element file of an older format version or a legacy format without element classes, so
// the upgrade steps see exactly what the file holds, brings it up to date through the legacy chain
// and the format's steps, and writes it in the requested encoding. Exit status 0 when written.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "datamodel/datamodel.h"
#include "foundation/connectlists.h"
#include "platform/corert/commandline.h"
#include "platform/corert/dbg.h"
#include "platform/public/ifilesystem.h"
#include "modules/vaultio/vaultio.h"
#include "serializers/dmserializers.h"

namespace
{
IVaultFileSystem* s_pFileSystem = nullptr;

void* ConverterFactory(const char* pName, int* pReturnCode)
{
    const bool bFound = pName && strcmp(pName, FILESYSTEM_INTERFACE_VERSION) == 0;
    if (pReturnCode)
        *pReturnCode = bFound ? IFACE_OK : IFACE_FAILED;
    return bFound ? s_pFileSystem : nullptr;
}

// Memory that runs out where nothing can refuse it gracefully ends the run as Error does, with the
// exit status of a fatal error, never a signal.
[[noreturn]] void OnTerminate()
{
    try
    {
        if (std::exception_ptr pException = std::current_exception())
            std::rethrow_exception(pException);
    }
    catch (const std::bad_alloc&)
    {
        Error("zefconvert: out of memory\n");
    }
    catch (...)
    {
    }
    Error("zefconvert: stopped by an unexpected exception\n");
}

bool Convert(const char* pInput, const char* pInputEncoding, const char* pOutput, const char* pOutputEncoding,
             const char* pFormat)
{
    CDmElement* pRoot = nullptr;
    DmFileHeader_t header;
    const DmFileId_t fileid = g_pDataModel->RestoreFromFile(pInput, nullptr, pInputEncoding, &pRoot, CR_DELETE_NEW, &header);
    if (fileid == DMFILEID_INVALID || !pRoot)
    {
        Warning("zefconvert: Unable to read \"%s\"\n", pInput);
        return false;
    }
    const bool bWritten = g_pDataModel->SaveToFile(pOutput, nullptr, pOutputEncoding, pFormat, pRoot);
    if (!bWritten)
        Warning("zefconvert: Unable to write \"%s\"\n", pOutput);
    g_pDataModel->UnloadFile(fileid);
    g_pDataModel->RemoveFileId(fileid);
    return bWritten;
}
}  // namespace

int main(int argc, char** argv)
{
    ICommandLine* pCommandLine = CommandLine_Corert();
    pCommandLine->CreateCmdLine(argc, argv);
    const char* pInput = pCommandLine->ParmValue("-i");
    const char* pInputEncoding = pCommandLine->ParmValue("-ie");
    const char* pOutput = pCommandLine->ParmValue("-o");
    const char* pOutputEncoding = pCommandLine->ParmValue("-oe", "binary");
    const char* pFormat = pCommandLine->ParmValue("-of");
    if (!pInput || !pOutput || !pFormat)
    {
        Warning("Usage: zefconvert -i <input> [-ie <encoding>] -o <output> [-oe <encoding>] -of <format>\n");
        return 1;
    }

    std::set_terminate(OnTerminate);
    // A run that a fatal error ends (memory running out) names its input in its last line.
    char fatalContext[8192];
    snprintf(fatalContext, sizeof(fatalContext), "Error! Stopped while converting file: %s", pInput);
    SetFatalErrorContext(fatalContext);

    s_pFileSystem = CreateVaultFileSystem();
    g_pFullFileSystem = s_pFileSystem;
    // Before anything is created: every element comes from the default factory, typed by name only.
    g_pDataModel->OnlyCreateUntypedElements(true);
    bool bOk = ConnectDataModel(ConverterFactory) && InitDataModel() == INIT_OK;
    if (bOk)
    {
        g_pDataModel->SetUndoEnabled(false);
        // Without a header the input encoding is the importer to read it with.
        const char* pHint = pInputEncoding && !g_pDataModel->DoesEncodingStoreVersionInFile(pInputEncoding)
                                ? pInputEncoding
                                : nullptr;
        bOk = Convert(pInput, pHint, pOutput, pOutputEncoding, pFormat);
    }
    ShutdownDataModel();
    DisconnectDataModel();
    g_pFullFileSystem = nullptr;
    delete s_pFileSystem;
    SetFatalErrorContext(nullptr);
    return bOk ? 0 : 1;
}
