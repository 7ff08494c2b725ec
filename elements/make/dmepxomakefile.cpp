/*
 * Describes a compiled model made of several files and shows it through a preview element the
 * makefile creates and destroys itself. The output directory and the makefile's base name together
 * give the output paths and the path of the model to look up. Destroying the output only sets a
 * flag; the next request flushes the old model from the cache before looking the model up again.
 */
#include "elements/make/dmepxomakefile.h"

#include <vector>

#include "elements/scene/dmepxo.h"
#include "foundation/connectlists.h"
#include "foundation/strtools.h"
#include "platform/public/ifilesystem.h"
#include "platform/public/ipxocache.h"

IMPLEMENT_LISTED_ELEMENT(DmePXOMakefile, CDmePXOMakefile)

namespace
{
const MakefileKind kModelKind = {"DmePXOMakefile", "Model", true, "contentdir:models", "*.zef",
                                 "Tarno Model MakeFile (*.zef)"};
const MakefileKind kModelSources[] = {
    {"DmeSourceSkin", "Skin", true, "makefiledir:models/zef", "*.zef", "Tarno ZEF File (*.zef)"},
    {"DmeSourceAnimation", "Animation", false, "makefiledir:animations/zef", "*.zef", "Tarno ZEF File (*.zef)"},
    {"DmeSourceCollisionModel", "Collision Model", true, "makefiledir:models/zef", "*.zef", "Tarno ZEF File (*.zef)"},
    {nullptr, nullptr, false, nullptr, nullptr, nullptr},
};
// Each is added after the base name and a dot, so "hero" gives "hero.dx80.mso" and "hero.pxo". The
// null ends the loop in GetOutputs.
const char* const kOutputSuffixes[] = {"dx80.mso", "dx90.mso", "sw.mso", "pxo", "wbd", "crh", nullptr};

// Room for any path the makefile resolves.
constexpr int kPathBufferSize = 8192;
}  // namespace

void CDmePXOMakefile::OnConstruction()
{
    BaseClass::OnConstruction();
    // Created with no file id, so the preview does not belong to the makefile's file.
    const DmElementHandle_t hPreview = g_pDataModel->CreateElement(g_pDataModel->GetSymbol("DmePXO"),
                                                                   "PXOMakefile Preview", DMFILEID_INVALID, nullptr);
    m_hPreview.Set(g_pDataModel->GetElement(hPreview));
    m_bFlushPending = false;
}

void CDmePXOMakefile::OnDestruction()
{
    // The handle is weak and does not keep or free the preview, so it is destroyed by hand; it
    // reads null if the preview is already gone.
    if (CDmePXO* pPreview = m_hPreview.Get())
        g_pDataModel->DestroyElement(pPreview->GetHandle());
    BaseClass::OnDestruction();
}

const MakefileKind* CDmePXOMakefile::GetMakefileKind()
{
    return &kModelKind;
}

const MakefileKind* CDmePXOMakefile::GetSourceKinds()
{
    return kModelSources;
}

std::string CDmePXOMakefile::OutputDirectory()
{
    std::vector<char> directory(kPathBufferSize);
    // The result is not checked: an unresolved directory leaves an empty string, which the callers
    // test for.
    GetDefaultDirectoryPath(directory.data(), kPathBufferSize);
    K_RemoveTrailingSlash(directory.data());
    return directory.data();
}

void CDmePXOMakefile::GetOutputs(CUtlVector<CUtlString>& outputs)
{
    outputs.RemoveAll();
    const std::string base = FileBaseName();
    const std::string directory = OutputDirectory();
    if (base.empty() || directory.empty())
        return;
    for (const char* const* pSuffix = kOutputSuffixes; *pSuffix; ++pSuffix)
        outputs.AddToTail(CUtlString((directory + "/" + base + "." + *pSuffix).c_str()));
}

CDmElement* CDmePXOMakefile::CreateOutputElement()
{
    if (m_bFlushPending)
    {
        CDmePXO* pPreview = m_hPreview.Get();
        // The flush needs the handle the preview still holds, so it must come before SetModel
        // clears it below.
        if (pPreview && g_pPXOCache && pPreview->GetModelHandle() != MDLHANDLE_INVALID)
            g_pPXOCache->FlushModel(pPreview->GetModelHandle(), -1);
        m_bFlushPending = false;
    }
    CDmePXO* pPreview = m_hPreview.Get();
    if (!pPreview)
        return nullptr;
    // Cleared first, so that each early way out leaves a preview without a model and not one
    // showing the previous model.
    pPreview->SetModel(MDLHANDLE_INVALID);

    const std::string base = FileBaseName();
    const std::string directory = OutputDirectory();
    if (base.empty() || directory.empty())
        return pPreview;
    const std::string path = directory + "/" + base + ".pxo";
    // A path outside the "GAME" search paths names no model.
    std::vector<char> relative(kPathBufferSize);
    // The cache is asked with the path relative to the search paths, not the full one. The buffer
    // is used only when the conversion succeeded.
    const bool bRelative =
        g_pFullFileSystem && g_pFullFileSystem->ToRelativePath(path.c_str(), "GAME", relative.data(), kPathBufferSize);
    if (g_pPXOCache && bRelative)
        pPreview->SetModel(g_pPXOCache->FindModel(relative.data()));
    return pPreview;
}
