// The platform modules the programs load, opened as the programs open them.
#include <gtest/gtest.h>

#include "foundation/interface.h"
#include "foundation/keyvalues.h"
#include "platform/public/ifilesystem.h"
#include "platform/public/iprocessutils.h"
#include "platform/public/ishaderbackend.h"
#include "platform/public/ishadekit.h"

namespace
{
// Loads shared modules by file name, asks each factory for an interface by version string, and
// checks the behaviour callers rely on. The tests go through OpenModule, which hands back the
// module handle by reference even when it returns null, so the caller can still unload it.
// Interface pointers are used only between that call and Module_Unload, since the code behind them
// lives in the module. The tests cover starting processes, material lifetime, the shader back end
// and file system, and refusal of an unknown version.
template <class T>
T* OpenModule(const char* pModule, const char* pInterface, ModuleHandle_t& hModule)
{
    hModule = Module_Load(pModule);
    CreateInterfaceFn factory = Module_GetFactory(hModule);
    if (!factory)
        return nullptr;
    // Starts as failed, so a factory that leaves the code untouched yields null and not an
    // unchecked pointer.
    int nCode = IFACE_FAILED;
    void* pInterfaceObject = factory(pInterface, &nCode);
    // The cast from void* checks nothing: T has to be the type the factory's pointer stands for
    // under that version string.
    return nCode == IFACE_OK ? static_cast<T*>(pInterfaceObject) : nullptr;
}
}  // namespace

TEST(PlatformModules, ProcessUtilitiesPassArgumentsWithoutAShell)
{
    ModuleHandle_t hModule = nullptr;
    IProcessUtils* pUtils = OpenModule<IProcessUtils>("procutils.so", PROCESS_UTILS_INTERFACE_VERSION, hModule);
    ASSERT_NE(pUtils, nullptr);
    EXPECT_EQ(pUtils->QueryInterface(PROCESS_UTILS_INTERFACE_VERSION), pUtils);

    struct Case
    {
        // Laid out like argv: program first, null last, because data() is passed on as a bare
        // pointer with no count.
        std::vector<const char*> args;
        int exitCode;
    };
    // A shell would split "a;b" and expand "$HOME"; test(1) sees each argument whole.
    const Case cases[] = {
        {{"true", nullptr}, 0},
        {{"false", nullptr}, 1},
        {{"test", "a;b", "=", "a;b", nullptr}, 0},
        {{"test", "$HOME", "=", "$HOME", nullptr}, 0},
        {{"test", "x y", "=", "x", nullptr}, 1},
    };
    for (const Case& c : cases)
    {
        const ProcessHandle_t hProcess = pUtils->StartProcess(c.args.data());
        ASSERT_NE(hProcess, PROCESS_HANDLE_INVALID) << c.args[0];
        // The exit code is read only after this wait; before it the child may still be running.
        pUtils->WaitUntilProcessCompletes(hProcess);
        EXPECT_TRUE(pUtils->IsProcessComplete(hProcess));
        // Each row holds at least two entries, so args[1] can be read; for "true" it is the
        // closing null and prints as empty text.
        EXPECT_EQ(pUtils->GetProcessExitCode(hProcess), c.exitCode) << c.args[0] << " " << (c.args[1] ? c.args[1] : "");
        pUtils->CloseProcess(hProcess);
        EXPECT_EQ(pUtils->GetProcessExitCode(hProcess), -1);  // the handle is gone
    }

    const char* missing[] = {"/nonexistent/program", nullptr};
    EXPECT_EQ(pUtils->StartProcess(missing), PROCESS_HANDLE_INVALID);
    const char* empty[] = {nullptr};
    EXPECT_EQ(pUtils->StartProcess(empty), PROCESS_HANDLE_INVALID);
    EXPECT_EQ(pUtils->StartProcess(nullptr), PROCESS_HANDLE_INVALID);
    // A handle StartProcess did not return here counts as complete, so a loop polling it would
    // end.
    EXPECT_TRUE(pUtils->IsProcessComplete(12345));
    // Nothing to compare here: the call passes if closing a negative handle returns normally.
    pUtils->CloseProcess(-3);
    Module_Unload(hModule);
}

TEST(PlatformModules, MaterialSystemKeepsMaterialsByReference)
{
    ModuleHandle_t hModule = nullptr;
    IShadeKit* pShadeKit = OpenModule<IShadeKit>("shadekit.so", SHADEKIT_INTERFACE_VERSION, hModule);
    ASSERT_NE(pShadeKit, nullptr);
    EXPECT_TRUE(pShadeKit->SetShaderBackEndModule("blankgpu.so"));
    // A back end that cannot be loaded is refused with false; the next call selects the good one
    // again before Init.
    EXPECT_FALSE(pShadeKit->SetShaderBackEndModule("no_such_backend.so"));
    EXPECT_TRUE(pShadeKit->SetShaderBackEndModule("blankgpu.so"));
    EXPECT_EQ(pShadeKit->Init(), INIT_OK);
    EXPECT_EQ(pShadeKit->GetRenderContext(), nullptr);

    IMaterial* pUnknown = pShadeKit->FindMaterial("never/made", nullptr, false);
    // An unknown name gives an error material, not null, so callers test IsErrorMaterial and not
    // the pointer.
    ASSERT_NE(pUnknown, nullptr);
    EXPECT_TRUE(pUnknown->IsErrorMaterial());

    IMaterial* pMaterial = pShadeKit->CreateMaterial("debug/marker", new KeyValues("UnlitGeneric"));
    ASSERT_NE(pMaterial, nullptr);
    EXPECT_FALSE(pMaterial->IsErrorMaterial());
    EXPECT_EQ(pShadeKit->FindMaterial("debug/marker", nullptr, false), pMaterial);

    // A second holder keeps it alive after the creator lets go.
    pMaterial->IncrementReferenceCount();
    // Creation leaves one reference, so the count goes 1, 2, 1 and DeleteIfUnreferenced must do
    // nothing.
    pMaterial->DecrementReferenceCount();
    pMaterial->DeleteIfUnreferenced();
    EXPECT_EQ(pShadeKit->FindMaterial("debug/marker", nullptr, false), pMaterial);
    // The last reference goes, 1 to 0, so now the material is deleted and its name finds the error
    // material.
    pMaterial->DecrementReferenceCount();
    pMaterial->DeleteIfUnreferenced();
    EXPECT_TRUE(pShadeKit->FindMaterial("debug/marker", nullptr, false)->IsErrorMaterial());

    // Creating a name again while the first is held leaves the holder's material intact.
    IMaterial* pFirst = pShadeKit->CreateMaterial("shared", nullptr);
    IMaterial* pSecond = pShadeKit->CreateMaterial("shared", nullptr);
    EXPECT_EQ(pShadeKit->FindMaterial("shared", nullptr, false), pSecond);
    EXPECT_FALSE(pFirst->IsErrorMaterial());
    // Deleting the older material must not take the name away from the newer one that now holds
    // it.
    pFirst->DecrementReferenceCount();
    pFirst->DeleteIfUnreferenced();
    EXPECT_EQ(pShadeKit->FindMaterial("shared", nullptr, false), pSecond);

    pShadeKit->Shutdown();
    pShadeKit->Disconnect();
    Module_Unload(hModule);
}

TEST(PlatformModules, ShaderBackEndAndFileSystemAnswerTheirVersions)
{
    ModuleHandle_t hBackEnd = nullptr;
    IShaderBackEnd* pBackEnd = OpenModule<IShaderBackEnd>("blankgpu.so", SHADER_BACKEND_INTERFACE_VERSION, hBackEnd);
    ASSERT_NE(pBackEnd, nullptr);
    EXPECT_EQ(pBackEnd->GetShaderCount(), 0);
    EXPECT_FALSE(pBackEnd->CanDraw());
    Module_Unload(hBackEnd);

    ModuleHandle_t hFileSystem = nullptr;
    IVaultFileSystem* pFileSystem = OpenModule<IVaultFileSystem>("vaultio.so", FILESYSTEM_INTERFACE_VERSION, hFileSystem);
    ASSERT_NE(pFileSystem, nullptr);
    EXPECT_FALSE(pFileSystem->IsContentService());
    EXPECT_TRUE(pFileSystem->DoesFileExist(SP_FIXTURES_DIR "/searchpaths/game/gameinfo.txt"));
    EXPECT_FALSE(pFileSystem->DoesFileExist(SP_FIXTURES_DIR "/searchpaths/game/none.txt"));
    Module_Unload(hFileSystem);

    ModuleHandle_t hNone = nullptr;
    // The module loads but its factory does not know this version, so the result is null while
    // hNone is still set for the unload.
    EXPECT_EQ(OpenModule<IShadeKit>("shadekit.so", "KShadeKit079", hNone), nullptr);
    Module_Unload(hNone);
}
