/*
 * Turns directory names written with a prefix into full paths and manages the output of makefiles
 * that are stored in the element file they describe. Paths are built in std::string and reach the
 * caller's buffer through one routine that copies all or nothing. The application makefiles supply
 * constant tables of kinds and inherit the rest. Destroying an output merely marks it for reload,
 * and the next request for the output element unloads the file, reads it back and passes the
 * request on to the makefile that was read.
 */
#include "elements/make/dmemakefile.h"

#include <cstring>
#include <vector>

#include "elements/make/dmesource.h"
#include "foundation/modpath.h"
#include "foundation/strtools.h"

IMPLEMENT_LISTED_ELEMENT(DmeMakefile, CDmeMakefile)
IMPLEMENT_LISTED_ELEMENT(DmeDCCMakefile, CDmeDCCMakefile)
IMPLEMENT_LISTED_ELEMENT(DmeMayaMakefile, CDmeMayaMakefile)
IMPLEMENT_LISTED_ELEMENT(DmeMayaModelMakefile, CDmeMayaModelMakefile)
IMPLEMENT_LISTED_ELEMENT(DmeMayaAnimationMakefile, CDmeMayaAnimationMakefile)
IMPLEMENT_LISTED_ELEMENT(DmeXSIMakefile, CDmeXSIMakefile)

namespace
{
const MakefileKind kMayaModelKind = {"DmeMayaModelMakefile", "Maya Model Component", true, "contentdir:models",
                                     "*.zef", "ZEF File (*.zef)"};
// Ends with a record of nulls, which a walk over the list must test before using the entry. The
// default directory is relative to the makefile: one in "/c/hero/zef/" looks for its sources in
// "/c/hero/maya".
const MakefileKind kMayaModelSources[] = {
    {"DmeSourceMayaModelFile", "Maya Model File", true, "makefiledir:../maya", "*.ma;*.mb", "Maya File (*.ma,*.mb)"},
    {nullptr, nullptr, false, nullptr, nullptr, nullptr},
};
const MakefileKind kMayaAnimationKind = {"DmeMayaAnimationMakefile", "Maya Animation Component", true,
                                         "contentdir:models", "*.zef", "ZEF File (*.zef)"};
const MakefileKind kMayaAnimationSources[] = {
    {"DmeSourceMayaAnimationFile", "Maya Animation File", true, "makefiledir:../maya", "*.ma;*.mb",
     "Maya File (*.ma,*.mb)"},
    {nullptr, nullptr, false, nullptr, nullptr, nullptr},
};
const MakefileKind kXSIKind = {"DmeXSIMakefile", "XSI Model Component", true, "contentdir:models", "*.zef",
                               "ZEF File (*.zef)"};
const MakefileKind kXSISources[] = {
    {"DmeSourceXSIFile", "XSI File", true, "makefiledir:../xsi", "*.xsi", "XSI File (*.xsi)"},
    {nullptr, nullptr, false, nullptr, nullptr, nullptr},
};

// dir and file joined with one '/', every separator '/'.
std::string JoinPath(const std::string& dir, const char* pFile)
{
    // An empty directory adds no separator, as that would turn a relative name into one starting
    // at the root. "." and ".." are left in place for ResolvePath to remove.
    std::string out = dir;
    if (!out.empty() && !K_IsPathSeparator(out.back()))
        out += '/';
    out += pFile;
    for (char& c : out)
    {
        if (K_IsPathSeparator(c))
            c = '/';
    }
    return out;
}

// The game directory (or its content twin) joined with pRelativeName; false when there is none or
// it does not fit.
bool PathInMod(const char* pRelativeName, bool bContent, std::string& out)
{
    // Room for any search path the file system keeps, and the name.
    std::vector<char> buffer(size_t(pRelativeName ? K_StringLength(pRelativeName) : 0) + 8192);
    const int nSize = int(buffer.size());
    const bool bFound = bContent ? GetPathInModContent(pRelativeName, buffer.data(), nSize)
                                 : GetPathInMod(pRelativeName, buffer.data(), nSize);
    // The buffer is read only on success; on failure the caller gets an empty string.
    out = bFound ? buffer.data() : "";
    return bFound;
}

// What the path tool makes of the file name (never longer than it); empty without a file name.
template <class Tool>
std::string PartOfFileName(const char* pFileName, Tool&& tool)
{
    if (!pFileName)
        return std::string();
    std::vector<char> part(size_t(K_StringLength(pFileName)) + 1);
    tool(pFileName, part.data(), int(part.size()));
    return part.data();
}

// Leaves an empty string where there is room for one, so callers that ignore the result still read
// a terminated buffer.
bool Fail(char* pOut, int nOutSize)
{
    if (pOut && nOutSize > 0)
        pOut[0] = '\0';
    return false;
}

// A text that does not fit is refused, never cut short, as a truncated path could name another
// file. Nine characters need a buffer of ten; with nine the answer is an empty string.
bool CopyOut(const std::string& text, char* pOut, int nOutSize)
{
    if (!pOut || nOutSize <= 0 || text.size() + 1 > size_t(nOutSize))
        return Fail(pOut, nOutSize);
    memcpy(pOut, text.c_str(), text.size() + 1);
    return true;
}
}  // namespace

// CDmeMakefile -----------------------------------------------------------------------------------

void CDmeMakefile::OnConstruction()
{
    BaseClass::OnConstruction();
    OnConstructionStep();
}

void CDmeMakefile::OnConstructionStep()
{
    // Both construction and destruction steps are plain methods, called next to the base class
    // call, so a derived class can have its own without replacing these.
    InitElementArray<CDmeSource>(m_Sources, this, "sources");
    m_OutputHandle.Set(nullptr);
}

void CDmeMakefile::OnDestruction()
{
    OnDestructionStep();
    BaseClass::OnDestruction();
}

void CDmeMakefile::OnDestructionStep()
{
    // A virtual call, made while the element is still whole and before the base class takes it
    // down. An override must accept null here.
    DestroyOutputElement(m_OutputHandle.Get());
    m_OutputHandle.Set(nullptr);
}

const char* CDmeMakefile::GetFileName() const
{
    return GetFileId() == DMFILEID_INVALID ? nullptr : g_pDataModel->GetFileName(GetFileId());
}

std::string CDmeMakefile::MakefileDirectory() const
{
    // Keeps the trailing separator, which JoinPath then does not add a second time.
    return PartOfFileName(GetFileName(), [](const char* p, char* pOut, int nSize) { K_ExtractDirectory(p, pOut, nSize); });
}

std::string CDmeMakefile::FileBaseName() const
{
    return PartOfFileName(GetFileName(), K_ExtractFileBaseName);
}

void CDmeMakefile::GetMakefileDirectory(char* pOut, int nOutSize) const
{
    CopyOut(MakefileDirectory(), pOut, nOutSize);
}

// Picks the directory by prefix, joins the rest to it, then resolves dot segments once for all the
// cases. Every failure goes through Fail, so pOut never holds a partial path.
bool CDmeMakefile::ResolvePath(const char* pPath, char* pOut, int nOutSize) const
{
    if (!pPath)
        return Fail(pOut, nOutSize);
    std::string resolved;
    bool bFound = true;
    if (const char* pRest = K_SkipPrefixNoCase(pPath, "contentdir:"))
    {
        bFound = PathInMod(pRest, true, resolved);
    }
    else if (const char* pRest = K_SkipPrefixNoCase(pPath, "gamedir:"))
    {
        bFound = PathInMod(pRest, false, resolved);
    }
    else if (const char* pRest = K_SkipPrefixNoCase(pPath, "makefiledir:"))
    {
        // A makefile in "/c/hero/zef/" with "makefiledir:../maya" gives "/c/hero/zef/../maya" here
        // and "/c/hero/maya" after the dot segments are resolved.
        resolved = JoinPath(MakefileDirectory(), pRest);
    }
    else if (const char* pRest = K_SkipPrefixNoCase(pPath, "makefilegamedir:"))
    {
        // The makefile's folder below the content directory, carried into the game directory.
        const std::string directory = MakefileDirectory();
        std::string content, game;
        // A null name asks for the two directories themselves.
        if (!PathInMod(nullptr, true, content) || !PathInMod(nullptr, false, game))
            return Fail(pOut, nOutSize);
        // Every absolute path shares the root "/": a directory that climbs out of the content
        // directory is no more below it than one on another drive.
        std::vector<char> relative(directory.size() + 3 * content.size() + 2);
        // Both forms are tested because a directory exactly one level up comes out as ".." with
        // nothing after it. The buffer was sized for up to three characters, "../", for each
        // character of the content path.
        if (!K_ComputeRelativePath(directory.c_str(), content.c_str(), relative.data(), int(relative.size())) ||
            K_SkipPrefix(relative.data(), "../") || !K_CompareStrings(relative.data(), ".."))
            return Fail(pOut, nOutSize);
        // With content "/c/mod", game "/g/mod" and a makefile in "/c/mod/hero/zef/", the relative
        // part is "hero/zef", and "makefilegamedir:.." ends as "/g/mod/hero".
        resolved = JoinPath(JoinPath(game, relative.data()), pRest);
    }
    else
    {
        bFound = PathInMod(pPath, true, resolved);
    }
    if (!bFound)
        return Fail(pOut, nOutSize);

    // The dot segments are resolved in place, so this needs a writable copy including the
    // terminator.
    std::vector<char> buffer(resolved.c_str(), resolved.c_str() + resolved.size() + 1);
    if (!K_ResolveDotSegments(buffer.data(), '/'))
        return Fail(pOut, nOutSize);
    return CopyOut(buffer.data(), pOut, nOutSize);
}

// The virtual GetDefaultDirectory supplies the path, so derived classes change the result without
// overriding this. Failure shows as an empty string.
void CDmeMakefile::GetDefaultDirectoryPath(char* pOut, int nOutSize)
{
    ResolvePath(GetDefaultDirectory(), pOut, nOutSize);
}

// CDmeDCCMakefile --------------------------------------------------------------------------------

void CDmeDCCMakefile::OnConstruction()
{
    BaseClass::OnConstruction();
    m_bReloadPending = false;
}

void CDmeDCCMakefile::GetOutputs(CUtlVector<CUtlString>& outputs)
{
    // Cleared before the early returns, so a makefile without a file reports no outputs and not
    // the caller's old entries.
    outputs.RemoveAll();
    const std::string base = FileBaseName();
    if (base.empty())
        return;
    std::string directory = MakefileDirectory();
    if (directory.empty())
        return;
    // The separator is put back below. A makefile read from "/c/zef/hero.zef" names that same path
    // as its output.
    if (K_IsPathSeparator(directory.back()))
        directory.pop_back();
    outputs.AddToTail(CUtlString((directory + "/" + base + ".zef").c_str()));
}

// Answers the element that refers to this makefile, after a pending reload if there was one. The
// caller must not use its old makefile pointer after a reload.
CDmElement* CDmeDCCMakefile::CreateOutputElement()
{
    if (m_bReloadPending)
    {
        // Cleared whether or not there is a file to read; without one, the lookup below runs on
        // the current element.
        m_bReloadPending = false;
        if (GetFileId() != DMFILEID_INVALID)
        {
            // Unloading takes this element with it: only these locals are used afterwards.
            CDmWeakElementHandle<CDmeDCCMakefile> hMakefile;
            hMakefile.Set(this);
            const DmFileId_t fileid = GetFileId();
            // A copy, because the name is needed after the file it belongs to has been unloaded.
            const CUtlString fileName(g_pDataModel->GetFileName(fileid));
            g_pDataModel->UnloadFile(fileid);
            CDmElement* pRoot = nullptr;
            const DmFileId_t reloaded =
                g_pDataModel->RestoreFromFile(fileName.Get(), nullptr, nullptr, &pRoot, CR_DELETE_OLD);
            // Null when the file could not be read or the makefile did not come back with it.
            CDmeDCCMakefile* pReloaded = reloaded != DMFILEID_INVALID ? hMakefile.Get() : nullptr;
            hMakefile.Set(nullptr);
            // The makefile just read starts with its own flag clear, so this call goes straight to
            // the lookup and does not reload again.
            return pReloaded ? pReloaded->CreateOutputElement() : nullptr;
        }
    }
    return FindReferringElement<CDmElement>(this, g_pDataModel->GetSymbol("makefile"), true);
}

// The tables are shared constants that callers must not free. The classes between CDmeMakefile and
// the concrete ones do not override these methods and so answer null.
const MakefileKind* CDmeMayaModelMakefile::GetMakefileKind()
{
    return &kMayaModelKind;
}

const MakefileKind* CDmeMayaModelMakefile::GetSourceKinds()
{
    return kMayaModelSources;
}

const MakefileKind* CDmeMayaAnimationMakefile::GetMakefileKind()
{
    return &kMayaAnimationKind;
}

const MakefileKind* CDmeMayaAnimationMakefile::GetSourceKinds()
{
    return kMayaAnimationSources;
}

const MakefileKind* CDmeXSIMakefile::GetMakefileKind()
{
    return &kXSIKind;
}

const MakefileKind* CDmeXSIMakefile::GetSourceKinds()
{
    return kXSISources;
}
