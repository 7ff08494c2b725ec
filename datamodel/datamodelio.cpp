// The data model's registries of encodings and updaters, the header line, and save and load.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "datamodel/datamodel.h"
#include "datamodel/dmfileheader.h"
#include "foundation/connectlists.h"
#include "foundation/filebuffer.h"
#include "foundation/strtools.h"
#include "foundation/utlbuffer.h"
#include "mathlib/valueforms.h"
#include "platform/corert/dbg.h"
#include "platform/public/ifilesystem.h"
#include "platform/public/iprocessutils.h"

namespace
{
// Called by InstallBuiltinEncodings with the model as its argument. While it is null, that call
// registers nothing.
DmEncodingInstaller_t s_pfnEncodingInstaller = nullptr;

// Long enough for any path this platform opens; a longer one is refused, never cut.
constexpr int DM_MAX_PATH = 4096;

// Linear search in list order, so the first match wins. Null entries are skipped and a null name
// finds nothing, which lets callers pass an unchecked encoding or format name and test only the
// result.
template <class T>
T* FindByName(const CUtlVector<T*>& list, const char* pName)
{
    if (!pName)
        return nullptr;
    for (int i = 0; i < list.Count(); ++i)
    {
        T* p = list[i];
        if (p && K_CompareStrings(p->GetName(), pName) == 0)
            return p;
    }
    return nullptr;
}

// Null for an index outside the list.
template <class T>
const char* NameAt(const CUtlVector<T*>& list, int i)
{
    // An empty slot in the list gives null too, so a null name inside the range doesn't mark the
    // end of the list; loops should run to the count.
    return (i >= 0 && i < list.Count() && list[i]) ? list[i]->GetName() : nullptr;
}

// Registers p unless its list holds one of its name already.
template <class T>
void AddByName(CUtlVector<T*>& list, T* p, const char* pKinds, const char* pNameKind)
{
    if (!p)
        return;
    // The first one registered stays and the newcomer is dropped with a warning. The list keeps
    // the bare pointer and asks the object for its name on every later lookup, so a registered
    // object must live as long as its entry.
    if (FindByName(list, p->GetName()))
    {
        Warning("Attempted to add two %s with the same file %s (%s)!\n", pKinds, pNameKind, p->GetName());
        return;
    }
    list.AddToTail(p);
}

// Turns a file name into an absolute path in pFullPath. An absolute name is copied, a relative one
// goes to the file system's search under pPathID, and if that gives no absolute path the name is
// joined to the current directory. On false the contents of pFullPath mean nothing.
bool GenerateFullPath(const char* pFileName, const char* pPathID, char* pFullPath, int nMaxLen)
{
    if (!pFileName || !*pFileName)
        return false;
    if (K_PathIsAbsolute(pFileName))
    {
        // The length leaves out the terminating null, so with nMaxLen 4096 a path of 4095
        // characters fits and one of 4096 is refused.
        if (K_StringLength(pFileName) >= nMaxLen)
            return false;
        K_CopyString(pFullPath, pFileName, nMaxLen);
        return true;
    }
    if (!g_pFullFileSystem)
        return false;
    if (g_pFullFileSystem->RelativePathToFullPath(pFileName, pPathID, pFullPath, nMaxLen) &&
        K_PathIsAbsolute(pFullPath))
        return true;
    // Fallback for a name the search couldn't place, such as a file about to be created for the
    // first time.
    char dir[DM_MAX_PATH];
    if (!g_pFullFileSystem->GetCurrentDirectory(dir, sizeof(dir)))
        return false;
    // Counts the directory, one slash and the name, with room left for the null. A directory of 10
    // characters and a name of 5 need 16, so nMaxLen must be at least 17.
    if (K_StringLength(dir) + 1 + K_StringLength(pFileName) >= nMaxLen)
        return false;
    K_JoinPath(dir, pFileName, pFullPath, nMaxLen);
    K_ResolveDotSegments(pFullPath, '/');
    return true;
}

// A header field reads back only as one blank-free token that fits its 64-character field and
// does not end the header early.
bool IsWritableHeaderName(const char* pName)
{
    // The length must stay below the field size to leave room for the terminating null: 63
    // characters pass, 64 don't. An empty name would leave no token to read back.
    if (!pName || !*pName || K_StringLength(pName) >= DMX_MAX_HEADER_NAME || strstr(pName, "-->"))
        return false;
    for (const char* p = pName; *p; ++p)
    {
        // The range from tab to carriage return also covers newline, vertical tab and form feed.
        if (*p == ' ' || (*p >= '\t' && *p <= '\r'))
            return false;
    }
    return true;
}

// Restores a buffer's text and CRLF flags on every way out of a serialize call.
class CBufferModeScope
{
public:
    // Takes the flags at construction, so the scope must be set up before the first SetTextMode
    // call. It holds a reference, and the buffer must outlive it.
    explicit CBufferModeScope(CUtlByteBuffer& buf) : m_Buf(buf), m_bText(buf.IsText()), m_bCRLF(buf.ContainsCRLF()) {}
    ~CBufferModeScope() { m_Buf.SetTextMode(m_bText, m_bCRLF); }
    bool WasText() const { return m_bText; }
    bool HadCRLF() const { return m_bCRLF; }

private:
    CUtlByteBuffer& m_Buf;
    bool m_bText;
    bool m_bCRLF;
};

// A uniquely named temporary file in a directory, removed when the object goes.
class CTempFile
{
public:
    // Makes the file at once, which reserves its name for the caller to write to or hand to
    // another process. On failure m_Name stays empty and the destructor has nothing to remove.
    bool Create(const char* pDirectory, const char* pStem)
    {
        char name[DM_MAX_PATH];
        const int n = snprintf(name, sizeof(name), "%s/%sXXXXXX.zef", pDirectory, pStem);
        if (n <= 0 || n >= int(sizeof(name)))
            return false;
        // The 4 is the length of the ".zef" suffix that follows the six X characters mkstemps
        // replaces. Change the suffix and this number together.
        const int fd = mkstemps(name, 4);
        if (fd < 0)
            return false;
        // Only the name is needed from here on; whoever fills the file opens it again by path.
        close(fd);
        K_CopyString(m_Name, name, sizeof(m_Name));
        return true;
    }
    ~CTempFile()
    {
        if (m_Name[0])
            unlink(m_Name);
    }
    const char* Name() const { return m_Name; }

private:
    char m_Name[DM_MAX_PATH] = "";
};

// The converter program is built beside the executable; elsewhere it is looked for in PATH.
const char* ConverterProgram(char* pPath, int nSize)
{
    char exe[DM_MAX_PATH];
    // readlink writes no terminating null; the byte held back here is where it is put below.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0)
    {
        exe[n] = '\0';
        char* pSlash = strrchr(exe, '/');
        if (pSlash)
        {
            *pSlash = '\0';
            const int nLength = snprintf(pPath, size_t(nSize), "%s/zefconvert", exe);
            if (nLength > 0 && nLength < nSize && access(pPath, X_OK) == 0)
                return pPath;
        }
    }
    return "zefconvert";
}

// Writes everything from the buffer's base up to its put position. How far the buffer has been
// read doesn't matter, so a header already consumed by ReadFileHeader is still written. The caller
// must have checked g_pFullFileSystem.
bool WriteWholeFile(const char* pFileName, const CUtlByteBuffer& buf, bool bText)
{
    FileHandle_t h = g_pFullFileSystem->Open(pFileName, bText ? "wt" : "wb");
    if (!h)
        return false;
    const char* p = static_cast<const char*>(buf.Base());
    int nLeft = buf.TellPut();
    bool bOk = true;
    // A write may take fewer bytes than asked: with 10 left and 4 written, the pointer moves on by
    // 4 and 6 remain. Zero counts as failure, since otherwise the loop would never end. An empty
    // buffer skips the loop and still yields a file.
    while (nLeft > 0)
    {
        const int nWritten = g_pFullFileSystem->Write(p, nLeft, h);
        if (nWritten <= 0)
        {
            bOk = false;
            break;
        }
        p += nWritten;
        nLeft -= nWritten;
    }
    // Close renames the temporary over the target only when every write went through.
    return g_pFullFileSystem->Close(h, bOk) && bOk;
}
}  // namespace

// Registries ---------------------------------------------------------------------------------------

void CDataModel::AddSerializer(IDmSerializer* pSerializer)
{
    AddByName(m_Serializers, pSerializer, "serializers", "encoding");
}

void CDataModel::AddLegacyUpdater(IDmLegacyUpdater* pUpdater)
{
    AddByName(m_LegacyUpdaters, pUpdater, "legacy updaters", "format");
}

void CDataModel::AddFormatUpdater(IDmFormatUpdater* pUpdater)
{
    AddByName(m_FormatUpdaters, pUpdater, "format updaters", "format");
}

IDmSerializer* CDataModel::FindSerializer(const char* pEncodingName) const
{
    return FindByName(m_Serializers, pEncodingName);
}

IDmLegacyUpdater* CDataModel::FindLegacyUpdater(const char* pLegacyFormatName) const
{
    return FindByName(m_LegacyUpdaters, pLegacyFormatName);
}

IDmFormatUpdater* CDataModel::FindFormatUpdater(const char* pFormatName) const
{
    return FindByName(m_FormatUpdaters, pFormatName);
}

// Like the other lookups by format name, it answers null when no updater is registered for the
// format.
const char* CDataModel::GetFormatExtension(const char* pFormatName)
{
    IDmFormatUpdater* p = FindFormatUpdater(pFormatName);
    return p ? p->GetExtension() : nullptr;
}

const char* CDataModel::GetFormatDescription(const char* pFormatName)
{
    IDmFormatUpdater* p = FindFormatUpdater(pFormatName);
    return p ? p->GetDescription() : nullptr;
}

int CDataModel::GetFormatCount() const
{
    return m_FormatUpdaters.Count();
}

// Valid indexes run from 0 to GetFormatCount() - 1; others give null.
const char* CDataModel::GetFormatName(int i) const
{
    return NameAt(m_FormatUpdaters, i);
}

const char* CDataModel::GetDefaultEncoding(const char* pFormatName)
{
    IDmFormatUpdater* p = FindFormatUpdater(pFormatName);
    return p ? p->GetDefaultEncoding() : nullptr;
}

int CDataModel::GetEncodingCount() const
{
    return m_Serializers.Count();
}

const char* CDataModel::GetEncodingName(int i) const
{
    return NameAt(m_Serializers, i);
}

// An unknown encoding gives a warning and false, so false alone doesn't prove that the encoding is
// text. RestoreFromFile relies on Unserialize to refuse the unknown name afterwards.
bool CDataModel::IsEncodingBinary(const char* pEncodingName) const
{
    IDmSerializer* p = FindSerializer(pEncodingName);
    if (!p)
    {
        Warning("Serialize: File encoding %s is undefined!\n", pEncodingName ? pEncodingName : "");
        return false;
    }
    return p->IsBinaryFormat();
}

bool CDataModel::DoesEncodingStoreVersionInFile(const char* pEncodingName) const
{
    IDmSerializer* p = FindSerializer(pEncodingName);
    if (!p)
    {
        Warning("Serialize: File encoding %s is undefined!\n", pEncodingName ? pEncodingName : "");
        return false;
    }
    return p->StoresVersionInFile();
}

void CDataModel::SetSerializationDelimiter(CUtlCharConversion* pConv)
{
    SetStringValueConversion(pConv);
}

void CDataModel::SetSerializationArrayDelimiter(const char* pDelimiter)
{
    SetValueArrayDelimiter(pDelimiter);
}

// Set this before InstallBuiltinEncodings runs; the pointer is read at that moment and a later
// change registers nothing by itself.
void SetDmEncodingInstaller(DmEncodingInstaller_t pfnInstaller)
{
    s_pfnEncodingInstaller = pfnInstaller;
}

void CDataModel::InstallBuiltinEncodings()
{
    if (s_pfnEncodingInstaller)
        s_pfnEncodingInstaller(this);
}

// Drops the pointers without deleting the encodings behind them. The updater lists keep their
// entries, so formats stay known while no encoding can be found until some are added again.
void CDataModel::ForgetSerializers()
{
    m_Serializers.Purge();
}

void CDataModel::SetKeyValuesElementCallback(IElementForKeyValueCallback* pCallbackInterface)
{
    m_pKeyValuesCallback = pCallbackInterface;
}

const char* CDataModel::GetKeyValuesElementName(const char* pszKeyName, int iNestingLevel)
{
    return m_pKeyValuesCallback ? m_pKeyValuesCallback->GetElementForKeyValue(pszKeyName, iNestingLevel) : nullptr;
}

// Save ---------------------------------------------------------------------------------------------

int CDataModel::GetCurrentFormatVersion(const char* pFormatName)
{
    IDmFormatUpdater* p = FindFormatUpdater(pFormatName);
    return p ? p->GetCurrentVersion() : -1;
}

// Writes the header, if the encoding has one, and then the element tree under hRoot, after
// whatever outBuf already holds. The body is made with plain newlines, and a CRLF buffer gets a
// converted copy at the end. On failure a buffer written to directly may hold part of the output.
bool CDataModel::Serialize(CUtlByteBuffer& outBuf, const char* pEncodingName, const char* pFormatName,
                           DmElementHandle_t hRoot)
{
    IDmSerializer* pSerializer = FindSerializer(pEncodingName);
    if (!pSerializer)
    {
        Warning("Serialize: File encoding '%s' is undefined!\n", pEncodingName ? pEncodingName : "");
        return false;
    }

    // Checked before anything is written: a name with a blank in it would be saved without
    // complaint and then fail to read back. Encodings without a header have no such limit.
    if (pSerializer->StoresVersionInFile() && !IsWritableHeaderName(pFormatName))
    {
        Warning("Serialize: Format name '%s' cannot be written in a file header\n", pFormatName ? pFormatName : "");
        return false;
    }

    // The mode is switched below to suit the encoding; this gives the caller's buffer its own
    // flags back on the error returns as well.
    CBufferModeScope mode(outBuf);
    CUtlByteBuffer scratch(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    CUtlByteBuffer* pTarget = &outBuf;
    if (pSerializer->IsBinaryFormat())
    {
        // Binary bytes may go into a text buffer only if it is marked CRLF, and then it is
        // switched to binary for the call. A plain-newline text buffer is refused.
        if (outBuf.IsText())
        {
            if (!outBuf.ContainsCRLF())
            {
                Warning("Serialize: Format %s expects to be written to a binary format, but the buffer is a "
                        "text-format buffer\n",
                        pEncodingName);
                return false;
            }
            outBuf.SetTextMode(false);
        }
    }
    else
    {
        // A binary buffer given to a text encoding becomes a CRLF text buffer, so it also takes
        // the way through scratch below. Only a text buffer with plain newlines is written
        // directly.
        if (!outBuf.IsText())
            outBuf.SetTextMode(true, true);
        if (outBuf.ContainsCRLF())
            pTarget = &scratch;
    }

    // Goes to the same target as the body, so header and body pass through the line-ending
    // conversion together.
    if (pSerializer->StoresVersionInFile())
    {
        WriteFileHeader(*pTarget, pEncodingName, pSerializer->GetCurrentVersion(), pFormatName ? pFormatName : "",
                        GetCurrentFormatVersion(pFormatName));
    }
    // The encoding's own result isn't enough: a buffer that failed to take the bytes shows it only
    // through IsValid.
    bool bOk = pSerializer->Serialize(*pTarget, GetElement(hRoot)) && pTarget->IsValid();
    if (pTarget == &scratch && bOk)
    {
        // ConvertLineEndings starts the target afresh, so keep what the caller already put there.
        CUtlByteBuffer converted(0, 0, CUtlByteBuffer::TEXT_BUFFER | CUtlByteBuffer::CONTAINS_CRLF);
        bOk = scratch.ConvertLineEndings(converted) && converted.IsValid();
        // The caller's buffer is touched only once the conversion has succeeded, so a failure on
        // this path leaves none of the new text in it.
        if (bOk)
            outBuf.PutBytes(converted.Base(), converted.TellPut());
    }
    return bOk && outBuf.IsValid();
}

// Saves through a temporary that replaces the target on success. A null encoding name means the
// format's default. If that finds no encoding either, the save is refused before a file is opened.
bool CDataModel::SaveToFile(const char* pFileName, const char* pPathID, const char* pEncodingName,
                            const char* pFormatName, CDmElement* pRoot)
{
    char fullPath[DM_MAX_PATH];
    if (!g_pFullFileSystem || !GenerateFullPath(pFileName, pPathID, fullPath, sizeof(fullPath)))
    {
        Warning("CDataModel: Unable to generate full path for file %s\n", pFileName ? pFileName : "");
        return false;
    }
    // A rename needs write access to the directory, not to the file it replaces, so without this
    // check a read-only file would be overwritten.
    if (g_pFullFileSystem->DoesFileExist(fullPath, pPathID) && !g_pFullFileSystem->IsFileWritable(fullPath, pPathID))
    {
        Warning("CDataModel: Unable to overwrite readonly file %s\n", fullPath);
        return false;
    }
    if (!pEncodingName)
        pEncodingName = GetDefaultEncoding(pFormatName);
    IDmSerializer* pSerializer = FindSerializer(pEncodingName);
    if (!pSerializer)
    {
        Warning("Serialize: File encoding '%s' is undefined!\n", pEncodingName ? pEncodingName : "");
        return false;
    }

    // The file is written as it is made, through a file stream buffer: no copy of the whole file is
    // held. The file system writes a temporary beside the target and renames it over the target only
    // when every byte went through; a failed write or serialization drops it.
    const bool bText = !pSerializer->IsBinaryFormat();
    // Compared with the count after the write: if it has moved while serialization failed, lack of
    // memory is reported as the cause.
    const long long nRefusedBefore = MemAlloc_RefusedCount();
    // A text stream is opened without the CRLF flag, so Serialize writes straight into it rather
    // than building the whole text in its scratch buffer first.
    CUtlFileBuffer buf(fullPath, nullptr, bText ? CUtlByteBuffer::TEXT_BUFFER : 0);
    if (!buf.IsOpen())
    {
        Warning("CDataModel: Unable to open file \"%s\"\n", fullPath);
        return false;
    }
    const bool bSerialized =
        Serialize(buf, pEncodingName, pFormatName, pRoot ? pRoot->GetHandle() : DMELEMENT_HANDLE_INVALID);
    // Close must be told the outcome, since this decides whether the temporary replaces the
    // target. It also has to come before the error returns, and its own result counts: the last
    // bytes may fail only here.
    const bool bWritten = buf.Close(bSerialized);
    if (!bSerialized && MemAlloc_RefusedCount() != nRefusedBefore)
        Warning("CDataModel: Unable to write file \"%s\": out of memory\n", fullPath);
    if (!bSerialized)
        return false;
    if (!bWritten)
    {
        Warning("CDataModel: Unable to open file \"%s\"\n", fullPath);
        return false;
    }
    // Only a file the model already knows gets a new time; saving doesn't register a file id.
    const DmFileId_t fileid = FindFileId(fullPath);
    if (fileid != DMFILEID_INVALID)
        SetFileModificationTime(fileid, GetCurrentTime());
    return true;
}

// Load ---------------------------------------------------------------------------------------------

bool CDataModel::IsValidEncodingHint(const char* pEncodingName) const
{
    IDmSerializer* p = FindSerializer(pEncodingName);
    return p && !p->StoresVersionInFile();
}

// Reads the start of the file to learn its encoding, then the whole file in the matching buffer
// mode, and passes that to Unserialize. Returns the file's id, or DMFILEID_INVALID on failure. The
// caller's header is filled before the body is read, so it may hold values even when the load
// fails.
DmFileId_t CDataModel::RestoreFromFile(const char* pFileName, const char* pPathID, const char* pEncodingHint,
                                       CDmElement** ppRoot, DmIdConflictMode_t idConflictResolution,
                                       DmFileHeader_t* pHeaderOut)
{
    char fullPath[DM_MAX_PATH];
    if (!g_pFullFileSystem || !GenerateFullPath(pFileName, pPathID, fullPath, sizeof(fullPath)))
    {
        Warning("CDataModel: Unable to generate full path for file %s\n", pFileName ? pFileName : "");
        return DMFILEID_INVALID;
    }

    // A failed read is reported by the file system, which knows why.
    CUtlByteBuffer headerBuf(0, DMX_MAX_HEADER_LENGTH, 0);
    if (!g_pFullFileSystem->ReadFileToBuffer(fullPath, pPathID, headerBuf, DMX_MAX_HEADER_LENGTH))
        return DMFILEID_INVALID;

    DmFileHeader_t localHeader;
    DmFileHeader_t* pHeader = pHeaderOut ? pHeaderOut : &localHeader;
    *pHeader = DmFileHeader_t();
    // A header that can be read wins over the hint; the hint is looked at only when there is none.
    if (!ReadFileHeader(headerBuf, pHeader))
    {
        if (!pEncodingHint)
        {
            Warning("CDataModel: Unable to determine ZEF encoding for file %s\n", fullPath);
            return DMFILEID_INVALID;
        }
        if (!IsValidEncodingHint(pEncodingHint))
        {
            Warning("CDataModel: Invalid ZEF encoding hint '%s' for file %s\n", pEncodingHint, fullPath);
            return DMFILEID_INVALID;
        }
        K_CopyString(pHeader->encodingName, pEncodingHint, sizeof(pHeader->encodingName));
    }

    const bool bBinary = IsEncodingBinary(pHeader->encodingName);
    // The whole file is read at once: a failed read then is an ordinary failure, not a fatal one.
    CUtlByteBuffer buf(0, 0, bBinary ? 0 : CUtlByteBuffer::TEXT_BUFFER);
    if (!g_pFullFileSystem->ReadFileToBuffer(fullPath, pPathID, buf))
        return DMFILEID_INVALID;

    DmElementHandle_t hRoot = DMELEMENT_HANDLE_INVALID;
    if (!Unserialize(buf, pHeader->encodingName, pHeader->formatName, pEncodingHint, fullPath, idConflictResolution,
                     hRoot))
        return DMFILEID_INVALID;

    if (ppRoot)
        *ppRoot = GetElement(hRoot);
    // Unserialize has set the time to 0, as it can't know where the bytes came from. The real file
    // time is put in here, so this must come after it.
    const DmFileId_t fileid = FindFileId(fullPath);
    if (fileid != DMFILEID_INVALID)
        SetFileModificationTime(fileid, int32_t(g_pFullFileSystem->GetFileTime(fullPath)));
    return fileid;
}

bool CDataModel::Unserialize(CUtlByteBuffer& buf, const char* pEncodingName, const char* pSourceFormatName,
                             const char* pFormatHint, const char* pFileName, DmIdConflictMode_t idConflictResolution,
                             DmElementHandle_t& hRoot)
{
    return UnserializeInternal(buf, pEncodingName, pSourceFormatName, pFormatHint, pFileName, idConflictResolution,
                               hRoot, true);
}

// Reads the header, then either lets the encoding build the elements here or sends the data
// through the converter, which comes back to this method with bAllowConversion false. hRoot is set
// only on success.
bool CDataModel::UnserializeInternal(CUtlByteBuffer& buf, const char* pEncodingName, const char* pSourceFormatName,
                                     const char* /*pFormatHint*/, const char* pFileName,
                                     DmIdConflictMode_t idConflictResolution, DmElementHandle_t& hRoot,
                                     bool bAllowConversion)
{
    // Comes before every check, so a call refused for an unknown encoding has passed through it
    // too. The guard then keeps undo suspended until the method returns, nested conversion
    // included.
    ClearUndo();
    CUndoSuspendGuard undoOff;

    if (!pEncodingName || !*pEncodingName)
        return false;
    IDmSerializer* pSerializer = FindSerializer(pEncodingName);
    if (!pSerializer)
    {
        Warning("Unerialize: ZEF file encoding %s is undefined!\n", pEncodingName);
        return false;
    }

    DmFileHeader_t header;
    bool bReadDirectly = false;
    const char* pConvertTo = "";
    if (pSerializer->StoresVersionInFile())
    {
        if (!ReadFileHeader(buf, &header))
        {
            Warning("Unserialize: unable to read ZEF header!\n");
            return false;
        }
        const int nCurrentVersion = GetCurrentFormatVersion(header.formatName);
        if (header.nFormatVersion > nCurrentVersion)
        {
            Warning("Unserialize: file format newer than executable's!\n");
            return false;
        }
        const bool bLegacy = IsLegacyFormatName(header.formatName);
        // Direct reading needs the exact current version of a format that isn't legacy. With
        // current version 5, a file at 5 is read here, one at 4 goes to the converter and one at 6
        // was refused above.
        bReadDirectly = !bLegacy && header.nFormatVersion == nCurrentVersion;
        pConvertTo = bLegacy ? "zef" : header.formatName;
    }
    else
    {
        const char* pImported = pSerializer->GetImportedFormat();
        K_CopyString(header.formatName, pImported ? pImported : "", sizeof(header.formatName));
        header.nFormatVersion = pSerializer->GetImportedVersion();
        header.nEncodingVersion = pSerializer->GetCurrentVersion();
        K_CopyString(header.encodingName, pSerializer->GetName(), sizeof(header.encodingName));
        // An importer's text has no version to convert from: it is read as it is.
        bReadDirectly = true;
    }

    // While untyped elements are being created, old versions and legacy formats are read as they
    // stand, with no conversion.
    if (IsCreatingUntypedElements() || bReadDirectly)
    {
        if (pSerializer->StoresVersionInFile())
        {
            // The header names the encoding that wrote the bytes, so another parser can't be used
            // on them. A format that differs from the expected one only brings a warning, and the
            // read goes on with the header's format.
            if (K_CompareStrings(pEncodingName, header.encodingName) != 0)
                return false;
            if (pSourceFormatName && *pSourceFormatName &&
                K_CompareStrings(pSourceFormatName, header.formatName) != 0)
            {
                Warning("Unexpected format '%s' reading file '%s' - expected format '%s'\n", header.formatName,
                        pFileName ? pFileName : "", pSourceFormatName);
            }
            if (pSerializer->IsBinaryFormat())
            {
                // Moves past the zero byte that separates the header from a binary body. The
                // IsValid test ends the loop when the data runs out before a zero is found.
                while (buf.IsValid() && buf.GetChar() != 0)
                {
                }
            }
        }

        // One read can start inside another. The outer flag and refusal count are kept here and
        // put back at the end, so the inner read doesn't end the outer one's state.
        const uint8_t nOuterFlags = m_nFlags;
        m_nFlags |= FLAG_UNSERIALIZING;
        m_bNameRefused.store(false, std::memory_order_relaxed);
        const long long nOuterRefusedAtStart = m_nRefusedAtReadStart;
        m_nRefusedAtReadStart = MemAlloc_RefusedCount();
        // A file id from before the read stays whatever becomes of the read.
        const DmFileId_t existingId = FindFileId(pFileName);
        const bool bWasLoaded = IsFileLoaded(existingId);
        DmFileId_t fileid = existingId;
        // Remembers through bWasLoaded whether this changed anything, because a failed read has to
        // undo it. An unknown file gets a fresh id instead, if it has a name at all.
        if (existingId != DMFILEID_INVALID)
            MarkFileLoaded(existingId);
        else if (pFileName && *pFileName)
            fileid = CreateFileId(pFileName);
        ReadJournal_t journal;
        BeginRead(journal, fileid);
        CDmElement* pRoot = nullptr;
        // A name may already have been refused while the file id was made or the read begun; the
        // encoding then isn't called.
        bool bOk = !HasRefusedName() &&
                   pSerializer->Unserialize(buf, header.encodingName, header.nEncodingVersion, header.formatName,
                                            header.nFormatVersion, fileid, idConflictResolution, &pRoot);
        // A name the table could not take would be lost, or stand under another name: the read fails
        // whatever the encoding made of it.
        if (HasRefusedName())
        {
            Warning("CDataModel: Unable to read file \"%s\": the name table is full (%d names)\n",
                    pFileName ? pFileName : "", m_SymbolTable.GetNumStrings());
            m_bNameRefused.store(false, std::memory_order_relaxed);
            bOk = false;
        }
        else if (!bOk && HasRefusedMemory())
        {
            Warning("CDataModel: Unable to read file \"%s\": out of memory\n", pFileName ? pFileName : "");
        }
        m_nRefusedAtReadStart = nOuterRefusedAtStart;
        // Closes the journal with the outcome while the file id it was begun with still exists;
        // the id may be removed just below.
        EndRead(journal, bOk);
        if (bOk)
        {
            // A read can succeed without a root element, and the file then gets an invalid root
            // handle.
            hRoot = pRoot ? pRoot->GetHandle() : DMELEMENT_HANDLE_INVALID;
            SetFileModificationTime(fileid, 0);
            SetFileFormat(fileid, header.formatName);
            SetFileRoot(fileid, hRoot);
        }
        else
        {
            // Puts the file's state back as it was: an id made for this read is removed, a known
            // but unloaded file is marked unloaded again, and one that was loaded before stays
            // loaded.
            if (existingId == DMFILEID_INVALID)
                RemoveFileId(fileid);
            else if (!bWasLoaded)
                GetFileRecord(existingId)->m_bLoaded = false;
        }
        // Restores this one bit only. Other flags changed during the read keep their new values.
        m_nFlags = uint8_t((m_nFlags & ~FLAG_UNSERIALIZING) | (nOuterFlags & FLAG_UNSERIALIZING));
        return bOk;
    }

    return RunOutsideConverter(buf, header, pConvertTo, pFileName, idConflictResolution, hRoot, bAllowConversion);
}

// Has the zefconvert program rewrite the data as binary in the format pConvertTo, waits for it,
// and reads the result through UnserializeInternal. Both temporary files are removed on every
// return, after the converted data has been read.
bool CDataModel::RunOutsideConverter(CUtlByteBuffer& buf, const DmFileHeader_t& header, const char* pConvertTo,
                                     const char* pFileName, DmIdConflictMode_t idConflictResolution,
                                     DmElementHandle_t& hRoot, bool bAllowConversion)
{
    // The converter's output must read directly; a second conversion would only repeat the first.
    if (!bAllowConversion)
    {
        Warning("Unserialize: zefconvert output of \"%s\" still needs conversion\n", pFileName ? pFileName : "");
        return false;
    }
    if (!g_pFullFileSystem)
    {
        Warning("Unerialize: Unable to start zefconvert process\n");
        return false;
    }
    // Only names this program knows reach the converter's command line.
    if (!FindSerializer(header.encodingName) || !FindFormatUpdater(pConvertTo))
    {
        Warning("Unserialize: Unable to convert file \"%s\" from encoding '%s' to format '%s'\n",
                pFileName ? pFileName : "", header.encodingName, pConvertTo);
        return false;
    }

    // Temporaries go beside the source file when its name has an absolute directory, otherwise
    // into the current directory.
    char directory[DM_MAX_PATH] = "";
    if (!pFileName || !K_ExtractDirectory(pFileName, directory, sizeof(directory)) || !directory[0] ||
        !K_PathIsAbsolute(directory))
    {
        if (!g_pFullFileSystem->GetCurrentDirectory(directory, sizeof(directory)))
            return false;
    }
    K_RemoveTrailingSlash(directory);

    CTempFile tempInput;
    const char* pInputPath = pFileName;
    // A file on disk is given to the converter as it is. Data that exists only in memory is first
    // written out whole, header included, since the converter needs the header to read it.
    if (!pFileName || !g_pFullFileSystem->DoesFileExist(pFileName))
    {
        if (!tempInput.Create(directory, "_temp_input_file_") || !WriteWholeFile(tempInput.Name(), buf, false))
        {
            Warning("Unerialize: Unable to write temp file in \"%s\"\n", directory);
            return false;
        }
        pInputPath = tempInput.Name();
    }
    // Created empty beforehand so that the name is taken; the converter is told to write to it.
    CTempFile tempOutput;
    if (!tempOutput.Create(directory, "_temp_conversion_file_"))
    {
        Warning("Unerialize: Unable to write temp file in \"%s\"\n", directory);
        return false;
    }

    IProcessUtils* pProcessUtils = g_pProcessUtils;
    char program[DM_MAX_PATH];
    // The input keeps the encoding its header named, while the output is always "binary", which
    // must match the encoding name used to read it back below.
    const char* argv[] = {ConverterProgram(program, sizeof(program)), "-allowdebug", "-i",     pInputPath, "-ie",      header.encodingName,
                          "-o",         tempOutput.Name(), "-oe", "binary",   "-of",      pConvertTo,
                          nullptr};
    const ProcessHandle_t hProcess = pProcessUtils ? pProcessUtils->StartProcess(argv) : PROCESS_HANDLE_INVALID;
    if (hProcess == PROCESS_HANDLE_INVALID)
    {
        Warning("Unerialize: Unable to start zefconvert process\n");
        return false;
    }
    pProcessUtils->WaitUntilProcessCompletes(hProcess);
    // The exit status exists only after the wait, and it is fetched before the handle is closed.
    const int nExitCode = pProcessUtils->GetProcessExitCode(hProcess);
    pProcessUtils->CloseProcess(hProcess);
    if (nExitCode != 0)
    {
        Warning("Unerialize: zefconvert failed with exit status %d\n", nExitCode);
        return false;
    }

    CUtlByteBuffer converted;
    if (!g_pFullFileSystem->ReadFileToBuffer(tempOutput.Name(), nullptr, converted))
    {
        Warning("Unerialize: Unable to open temp file \"%s\"\n", tempOutput.Name());
        return false;
    }
    // Passes the source's name rather than the temporary's, so the file id and messages belong to
    // the file the caller asked for. The final false limits the recursion to one conversion.
    return UnserializeInternal(converted, "binary", pConvertTo, pConvertTo, pFileName ? pFileName : pInputPath,
                               idConflictResolution, hRoot, false);
}

// Brings freshly read elements up to the current format in at most two steps: a legacy updater
// first, then the format's own updater, which for legacy data is the one named "zef". Either may
// replace the root through ppRoot.
bool CDataModel::UpdateUnserializedElements(const char* pSourceFormatName, int nSourceFormatVersion,
                                            DmFileId_t fileid, DmIdConflictMode_t /*idConflictResolution*/,
                                            CDmElement** ppRoot)
{
    const bool bLegacy = IsLegacyFormatName(pSourceFormatName);
    IDmLegacyUpdater* pLegacy = bLegacy ? FindLegacyUpdater(pSourceFormatName) : nullptr;
    IDmFormatUpdater* pUpdater = FindFormatUpdater(bLegacy ? "zef" : pSourceFormatName);
    // With no updater for the format there is nothing to bring up to date, and the elements are
    // accepted as read, even without a root.
    if (!pLegacy && !pUpdater)
        return true;
    // Every update starts from the root: a file without one is refused by its format.
    if (!ppRoot || !*ppRoot)
    {
        const char* pFileName = GetFileName(fileid);
        Warning("Unserialize: file \"%s\" has no root element\n", pFileName ? pFileName : "");
        return false;
    }
    // Must come first, since the format updater works on what this step leaves behind. If it
    // fails, the second step isn't tried.
    if (pLegacy && !pLegacy->Update(ppRoot))
        return false;
    // The format's steps say themselves which one failed.
    return pUpdater ? pUpdater->Update(ppRoot, nSourceFormatVersion) : true;
}
