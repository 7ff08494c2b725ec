// POSIX file system: search paths with path ids over plain directories.
#include "modules/vaultio/vaultio.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/utlbuffer.h"
#include "platform/corert/dbg.h"

namespace
{

// What a FileHandle_t points to. NewHandle allocates it and Close deletes it, so a handle is dead
// after Close whatever Close returns. No lock covers these fields, so two threads must not work on
// one handle at the same time. The two link pointers chain the handle into the unfinished list and
// stay null for files that are read or written in place.
struct OpenFile
{
    int fd = -1;
    // Set by the first write that falls short and never reset. It keeps later writes from
    // reporting again and makes Close drop the temporary instead of renaming it.
    bool failed = false;
    std::string name;    // as reported: the target of a write through a temporary
    std::string temp;    // empty when reading, or writing in place
    OpenFile* pPrevUnfinished = nullptr;
    OpenFile* pNextUnfinished = nullptr;
};

// Files written through a temporary and not yet closed. A process that a fatal error ends never
// closes them: it removes their temporaries on its way out, and the targets stay as they were.
std::mutex g_UnfinishedLock;
// Head of a doubly linked list whose nodes are the OpenFile objects themselves, so listing and
// unlisting allocate nothing. It is shared by every file system instance in the process.
OpenFile* g_pUnfinished = nullptr;

// Run from the fatal end of the process: no allocation, no lock (the lock may be held).
void RemoveUnfinishedTemporaries()
{
    // Every listed file has its final temporary name, because OpenReplacement lists it only after
    // mkostemp has filled the name in. Files opened for reading or appending are not listed, so
    // nothing of theirs is removed here.
    for (const OpenFile* f = g_pUnfinished; f; f = f->pNextUnfinished)
        unlink(f->temp.c_str());
}

// Pushes a fresh handle at the head. It relies on both link pointers being null, as NewHandle
// leaves them, since the previous pointer is not set here.
void AddUnfinished(OpenFile* f)
{
    AddFatalErrorCleanup(RemoveUnfinishedTemporaries);
    std::lock_guard<std::mutex> lock(g_UnfinishedLock);
    // The new node gets its successor before the head is moved to it, because the cleanup walk
    // takes no lock and must be able to go on from the new node into the rest of the list.
    f->pNextUnfinished = g_pUnfinished;
    if (g_pUnfinished)
        g_pUnfinished->pPrevUnfinished = f;
    g_pUnfinished = f;
}

// Must run before the handle is deleted, or the list would keep a pointer to freed memory.
void RemoveUnfinished(OpenFile* f)
{
    std::lock_guard<std::mutex> lock(g_UnfinishedLock);
    // A node without a predecessor is either the head or not listed. The test against the head
    // tells the two apart, so an unlisted handle leaves the head alone.
    if (f->pPrevUnfinished)
        f->pPrevUnfinished->pNextUnfinished = f->pNextUnfinished;
    else if (g_pUnfinished == f)
        g_pUnfinished = f->pNextUnfinished;
    if (f->pNextUnfinished)
        f->pNextUnfinished->pPrevUnfinished = f->pPrevUnfinished;
}

struct SearchPath
{
    std::string path;  // absolute, '/' separators, one trailing '/'
    std::string id;
    int flags = 0;
};

// Turns Windows separators into '/', so "maps\a.txt" becomes "maps/a.txt". Null becomes an empty
// string. The path helpers below look for '/' only, so names from callers pass through here first.
std::string FixSlashes(const char* p)
{
    std::string s = p ? p : "";
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Changes A to Z only and leaves all other bytes alone, so the result does not depend on the
// locale and UTF-8 text survives.
std::string LowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// Path ids compare without regard to ASCII case, and a null id equals the empty one. Where null
// should mean "any id", the caller has to test for it before calling.
bool SameId(const std::string& a, const char* b)
{
    return LowerAscii(a) == LowerAscii(b ? b : "");
}

// An empty result means failure, with errno still holding the reason for the caller to report.
std::string CurrentDirectory()
{
    std::vector<char> buf(256);
    while (!getcwd(buf.data(), buf.size()))
    {
        // ERANGE means only that the buffer is too small, so it doubles from 256 to 512 and so on.
        // Any other error would repeat forever and ends the loop.
        if (errno != ERANGE)
            return std::string();
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

// Whether a '/'-separated path has a ".." element.
bool HasParentSegment(const std::string& path)
{
    size_t start = 0;
    while (start <= path.size())
    {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        // Whole elements are compared, so "a/../b" matches while "a..b" and "..." do not. The loop
        // runs up to start == size, which makes an empty path or a trailing '/' give one last
        // empty element that matches nothing.
        if (path.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Absolute, with "." and ".." resolved and doubled separators collapsed; no trailing '/'.
std::string Normalize(const std::string& path)
{
    std::string abs = path;
    // Relative paths are taken from the current directory at the time of the call. With "/game" as
    // current directory, "maps//./a/../b.txt" ends up as "/game/maps/b.txt".
    if (abs.empty() || abs[0] != '/')
        abs = CurrentDirectory() + "/" + abs;
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= abs.size())
    {
        size_t j = abs.find('/', i);
        if (j == std::string::npos)
            j = abs.size();
        std::string seg = abs.substr(i, j - i);
        if (seg == "..")
        {
            // A ".." at the root has nothing to remove and is dropped, so "/a/../../b" gives "/b".
            // The work is done on the text alone: symbolic links are not looked up, and the path
            // need not exist.
            if (!parts.empty())
                parts.pop_back();
        }
        else if (!seg.empty() && seg != ".")
            parts.push_back(seg);
        i = j + 1;
    }
    std::string out;
    for (const std::string& seg : parts)
        out += "/" + seg;
    // The root is the one result that ends in '/'. Callers that append a separator test for this
    // first, or they would build "//".
    return out.empty() ? "/" : out;
}

// Copies the whole string with its terminator or nothing: a string of 7 characters needs maxLen of
// at least 8. When it does not fit, the output becomes an empty string rather than a cut-off path
// that could name another file.
bool CopyOut(const std::string& s, char* out, int maxLen)
{
    if (!out || maxLen <= 0)
        return false;
    if (s.size() + 1 > size_t(maxLen))
    {
        out[0] = 0;
        return false;
    }
    memcpy(out, s.c_str(), s.size() + 1);
    return true;
}

// The umask can only be read by setting it, so it is set to 0 and put back at once. It belongs to
// the whole process, and a file another thread creates between the two calls would miss the mask;
// hence it is read once, in the constructor, and not for each save. A mask of 022 gives 0644.
mode_t DefaultCreateMode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped. The count of
// bytes written is stored on failure too, and errno is left for the caller.
bool WriteAll(int fd, const char* p, size_t n, size_t* pDone)
{
    size_t done = 0;
    while (done < n)
    {
        ssize_t w = write(fd, p + done, n - done);
        if (w < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        if (w == 0)
            break;
        done += size_t(w);
    }
    *pDone = done;
    return done == n;
}

// Failures name the file, what failed and the system's reason.
void ReportFailure(const char* pWhat, const std::string& path, int nError)
{
    Warning("FileSystem: Unable to %s %s: %s\n", pWhat, path.c_str(), strerror(nError));
}

// The file a write to path lands in: symbolic links are followed (relative ones from their own
// directory), so a save through a link replaces its target and the link stays. A path that is no
// link, or does not exist, is its own target. False with errno set on a loop of links.
bool FollowLinks(const std::string& path, std::string* pTarget)
{
    std::string current = path;
    // The walk gives up at the 41st link in a row, so links that point at each other end in ELOOP
    // instead of looping forever.
    for (int nLinks = 0;; ++nLinks)
    {
        struct stat st;
        // A path that lstat cannot read also ends the walk successfully. This lets a new file be
        // created, also through a link whose target does not exist yet; other errors show up when
        // the caller uses the path.
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        {
            *pTarget = current;
            return true;
        }
        if (nLinks == 40)
        {
            errno = ELOOP;
            return false;
        }
        // Some file systems report a size of 0 for a link, hence the fallback of 255. The extra
        // byte lets a complete text be told from a cut one: readlink does not terminate or report
        // truncation, so a completely filled buffer counts as cut and is doubled.
        std::vector<char> text(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n;
        while ((n = readlink(current.c_str(), text.data(), text.size())) >= ssize_t(text.size()))
            text.resize(text.size() * 2);
        if (n <= 0)
        {
            if (n == 0)
                errno = ENOENT;
            return false;
        }
        std::string link(text.data(), size_t(n));
        // A relative link replaces the last element of the path: "/a/link" pointing to "b.txt"
        // becomes "/a/b.txt". If current has no '/', rfind gives npos, npos + 1 wraps to 0 and the
        // prefix is empty.
        current = link[0] == '/' ? link : current.substr(0, current.rfind('/') + 1) + link;
    }
}

// Opens a regular file without waiting for a peer (a pipe would block in open otherwise); the
// descriptor blocks again afterwards. Anything else is refused with a message, directories quietly
// when bQuietDirectories (a search moves on to the next path). -1 when not opened, with *pbRefused
// telling a refusal from a failed open (errno).
int OpenRegularFile(const std::string& path, int nFlags, const char* pWhat, bool bQuietDirectories, bool* pbRefused)
{
    *pbRefused = false;
    struct stat st;
    int fd = open(path.c_str(), nFlags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        // A pipe without a reader refuses a writer that does not wait.
        if (errno != ENXIO || stat(path.c_str(), &st) != 0)
            return -1;
    }
    else if (fstat(fd, &st) != 0)
    {
        // close may change errno, so the reason fstat gave is kept across it.
        const int nError = errno;
        close(fd);
        errno = nError;
        return -1;
    }
    // A negative descriptor gets this far only for ENXIO, with st filled by stat instead of fstat.
    // The descriptor test keeps that case out of the success branch and the close below.
    if (fd >= 0 && S_ISREG(st.st_mode))
    {
        // Only this one flag is cleared; the others, O_APPEND among them, must stay for the writes
        // that follow.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    if (fd >= 0)
        close(fd);
    *pbRefused = true;
    // errno tells the caller what is left to say: EISDIR for a directory passed over quietly, 0
    // once the refusal has been reported here.
    if (bQuietDirectories && S_ISDIR(st.st_mode))
    {
        errno = EISDIR;
        return -1;
    }
    Warning("FileSystem: Unable to %s %s: it is not a regular file\n", pWhat, path.c_str());
    errno = 0;
    return -1;
}

// Writable as a user sees it: the owner's tests of access() and at least one write bit, which
// the superuser's access() ignores.
bool IsWritableFile(const std::string& path, const struct stat& st)
{
    // The mode bits are tested first, so when this is false although a write bit is set, access
    // has run and errno holds its reason. OpenReplacement reports that errno.
    return (st.st_mode & 0222) != 0 && access(path.c_str(), W_OK) == 0;
}

// Names become paths in one of two ways: lookups take the existing files among Candidates, while
// writes ask WriteTarget for a single place. Opening yields an OpenFile, which the handle methods
// use directly through its descriptor. A file opened with 'w' appears under its real name only
// when Close succeeds, so Close is part of saving and its result matters.
class CVaultFileSystem final : public IVaultFileSystem
{
public:
    CVaultFileSystem() : m_CreateMode(DefaultCreateMode()) {}

    bool Connect(CreateInterfaceFn) override { return true; }
    void Disconnect() override {}
    void* QueryInterface(const char* pInterfaceName) override
    {
        return pInterfaceName && !strcmp(pInterfaceName, FILESYSTEM_INTERFACE_VERSION) ? this : nullptr;
    }
    int Init() override { return INIT_OK; }
    void Shutdown() override {}

    FileHandle_t Open(const char* pFileName, const char* pOptions, const char* pathID) override
    {
        return OpenEx(pFileName, pOptions, 0, pathID, nullptr);
    }

    FileHandle_t OpenEx(const char* pFileName, const char* pOptions, unsigned, const char* pathID,
                        char** ppszResolvedFilename) override
    {
        if (ppszResolvedFilename)
            *ppszResolvedFilename = nullptr;
        // WriteTarget reads the first character of the name, so an empty name has to be turned
        // away here.
        if (!pFileName || !*pFileName || !pOptions)
            return nullptr;
        const char kind = pOptions[0];
        const bool plus = strchr(pOptions, '+') != nullptr;
        if (kind == 'r')
        {
            // Paths are tried in search order and the first regular file that opens wins. A
            // missing file, a directory or a refused pipe just moves the search on. With '+' the
            // file found is changed in place, without a temporary.
            for (const std::string& full : Candidates(pFileName, pathID))
            {
                bool bRefused;
                int fd = OpenRegularFile(full, plus ? O_RDWR : O_RDONLY, "read", true, &bRefused);
                if (fd >= 0)
                    return NewHandle(fd, full, std::string());
            }
            return nullptr;
        }
        if (kind != 'w' && kind != 'a')
            return nullptr;

        std::string target;
        if (!WriteTarget(pFileName, pathID, &target))
        {
            // WriteTarget fails for two reasons: a given id has no directories, which sets no
            // errno, or there is no id and the current directory cannot be read, which does.
            if (pathID)
                Warning("FileSystem: Unable to write %s: no search path of %s\n", pFileName, pathID);
            else
                ReportFailure("find the current directory for", pFileName, errno);
            return nullptr;
        }
        if (kind == 'a')
        {
            // Appending works on the file itself, since the old content has to stay. What was
            // written before a failure therefore remains, unlike with 'w'. The open follows
            // symbolic links by itself.
            bool bRefused;
            int fd = OpenRegularFile(target, (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND, "write", false, &bRefused);
            if (fd < 0 && !bRefused)
                ReportFailure("write", target, errno);
            return fd < 0 ? nullptr : NewHandle(fd, target, std::string());
        }
        // Further option characters make no difference here: mkostemp opens the temporary for
        // reading and writing, with or without '+'.
        return OpenReplacement(target);
    }

    // Returns true only if the content was kept and every step worked. With bKeep false the result
    // is false, and a file opened with 'w' is dropped with its target untouched; for a file
    // written in place bKeep undoes nothing. The handle is freed in every case except null.
    bool Close(FileHandle_t file, bool bKeep = true) override
    {
        OpenFile* f = static_cast<OpenFile*>(file);
        if (!f)
            return false;
        bool ok = !f->failed && bKeep;
        // Flushed before the rename, so a power cut leaves the old file or the new one, never an empty one.
        if (ok && !f->temp.empty() && fsync(f->fd) != 0)
        {
            ReportFailure("flush", f->name, errno);
            ok = false;
        }
        // Some file systems report a failed write only at close, so this comes before the rename
        // and a failure here still keeps the old target.
        if (close(f->fd) != 0 && ok)
        {
            ReportFailure("close", f->name, errno);
            ok = false;
        }
        if (!f->temp.empty())
        {
            RemoveUnfinished(f);
            if (ok && rename(f->temp.c_str(), f->name.c_str()) != 0)
            {
                ReportFailure("replace", f->name, errno);
                ok = false;
            }
            if (ok)
                SyncDirectory(f->name);
            else
                unlink(f->temp.c_str());
        }
        delete f;
        return ok;
    }

    int Read(void* pOutput, int size, FileHandle_t file) override
    {
        OpenFile* f = static_cast<OpenFile*>(file);
        if (!f || !pOutput || size <= 0)
            return 0;
        char* p = static_cast<char*>(pOutput);
        int done = 0;
        // Short reads are joined until the request is filled, the file ends or an error occurs.
        // The last two both give a smaller count, so a caller that must tell them apart clears
        // errno first, as ReadFileToBuffer does.
        while (done < size)
        {
            ssize_t r = read(f->fd, p + done, size_t(size - done));
            if (r < 0)
            {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (r == 0)
                break;
            done += int(r);
        }
        return done;
    }

    int Write(const void* pInput, int size, FileHandle_t file) override
    {
        OpenFile* f = static_cast<OpenFile*>(file);
        if (!f || !pInput || size < 0)
            return 0;
        size_t done = 0;
        if (!WriteAll(f->fd, static_cast<const char*>(pInput), size_t(size), &done) && !f->failed)
        {
            // A short write without an error is a full device.
            ReportFailure("write", f->name, errno ? errno : ENOSPC);
            f->failed = true;
        }
        return int(done);
    }

    bool Seek(FileHandle_t file, int64_t pos, FileSystemSeek_t seekType) override
    {
        OpenFile* f = static_cast<OpenFile*>(file);
        if (!f)
            return false;
        // Any value other than current or tail seeks from the start of the file.
        int whence = seekType == FILESYSTEM_SEEK_CURRENT ? SEEK_CUR : seekType == FILESYSTEM_SEEK_TAIL ? SEEK_END : SEEK_SET;
        return lseek(f->fd, off_t(pos), whence) >= 0;
    }

    int64_t Tell(FileHandle_t file) override
    {
        OpenFile* f = static_cast<OpenFile*>(file);
        return f ? int64_t(lseek(f->fd, 0, SEEK_CUR)) : -1;
    }

    int64_t Size(FileHandle_t file) override
    {
        OpenFile* f = static_cast<OpenFile*>(file);
        struct stat st;
        // For a file opened with 'w' this is the size of the temporary, that is, what has been
        // written so far, not the size of the old target.
        if (!f || fstat(f->fd, &st) != 0)
            return 0;
        return int64_t(st.st_size);
    }

    int64_t Size(const char* pFileName, const char* pPathID) override
    {
        struct stat st;
        // A missing file and a directory both give 0, the same as an empty file; DoesFileExist
        // tells them apart.
        if (!FindExisting(pFileName, pPathID, nullptr, &st) || !S_ISREG(st.st_mode))
            return 0;
        return int64_t(st.st_size);
    }

    bool ReadFileToBuffer(const char* pFileName, const char* pPath, CUtlByteBuffer& buf, int maxBytes,
                          int64_t startingByte) override
    {
        // Every failure is reported here, with its reason, so callers add no message of their own.
        errno = ENOENT;
        FileHandle_t fh = Open(pFileName, "rb", pPath);
        if (!fh)
        {
            // Open leaves 0 in errno after it has reported a refusal itself, and then no second
            // message follows. The ENOENT set beforehand is what remains when there was no
            // directory to try at all.
            if (errno != 0 && pFileName)
                ReportFailure("read", pFileName, errno);
            return false;
        }
        int64_t size = Size(fh);
        // A start past the end reads nothing and succeeds. Otherwise the rest of the file is
        // taken, cut to maxBytes if that is positive: 100 bytes from offset 40 leave 60, and a
        // limit of 50 makes that 50.
        int64_t n = startingByte < 0 || startingByte > size ? 0 : size - startingByte;
        if (maxBytes > 0 && n > maxBytes)
            n = maxBytes;
        // The buffer counts its position in an int, so the new bytes must fit above what it
        // already holds. This test also makes the narrowing of n below lose nothing.
        bool ok = n <= int64_t(INT_MAX) - buf.TellPut() && Seek(fh, startingByte, FILESYSTEM_SEEK_HEAD);
        if (ok && n > 0)
        {
            buf.EnsureCapacity(buf.TellPut() + int(n));
            char chunk[65536];
            int64_t left = n;
            while (ok && left > 0)
            {
                int want = int(std::min<int64_t>(left, sizeof(chunk)));
                errno = 0;
                int got = Read(chunk, want, fh);
                if (got != want)
                {
                    ok = false;
                    // A file that shrank while being read ends early without an error.
                    ReportFailure("read", static_cast<OpenFile*>(fh)->name, errno ? errno : EIO);
                }
                // Data is appended at the put position, after anything already there. A short
                // chunk is appended too, so after a failure the buffer may hold part of the file.
                buf.PutBytes(chunk, got);
                left -= got;
            }
            if (ok && !buf.IsValid())
            {
                ok = false;
                ReportFailure("read", static_cast<OpenFile*>(fh)->name, ENOMEM);
            }
        }
        Close(fh);
        return ok;
    }

    bool WriteFileFromBuffer(const char* pFileName, const char* pPath, const CUtlByteBuffer& buf) override
    {
        FileHandle_t fh = Open(pFileName, "wb", pPath);
        if (!fh)
            return false;
        int n = buf.TellPut();
        bool ok = Write(buf.Base(), n, fh) == n;
        // Close comes first in the expression so that it runs even after a short write. The handle
        // would leak otherwise, and the temporary would stay behind.
        return Close(fh) && ok;
    }

    bool RemoveFile(const char* pRelativePath, const char* pathID) override
    {
        std::string full;
        struct stat st;
        // stat follows links, so a link to a directory is refused as well. For a link to a file,
        // unlink removes the link and leaves its target.
        if (!FindExisting(pRelativePath, pathID, &full, &st) || S_ISDIR(st.st_mode))
            return false;
        return unlink(full.c_str()) == 0;
    }

    bool DoesFileExist(const char* pFileName, const char* pPathID) override
    {
        return FindExisting(pFileName, pPathID, nullptr, nullptr);
    }

    bool IsDirectory(const char* pFileName, const char* pPathID) override
    {
        struct stat st;
        return FindExisting(pFileName, pPathID, nullptr, &st) && S_ISDIR(st.st_mode);
    }

    bool IsFileWritable(const char* pFileName, const char* pPathID) override
    {
        std::string full;
        struct stat st;
        return FindExisting(pFileName, pPathID, &full, &st) && IsWritableFile(full, st);
    }

    int64_t GetFileTime(const char* pFileName, const char* pPathID) override
    {
        struct stat st;
        if (!FindExisting(pFileName, pPathID, nullptr, &st))
            return 0;
        return int64_t(st.st_mtime);
    }

    // An alignment of 1 means that any offset, size and buffer will do, as reads go through plain
    // read calls.
    bool GetOptimalIOConstraints(FileHandle_t, unsigned* pOffsetAlign, unsigned* pSizeAlign,
                                 unsigned* pBufferAlign) override
    {
        if (pOffsetAlign)
            *pOffsetAlign = 1;
        if (pSizeAlign)
            *pSizeAlign = 1;
        if (pBufferAlign)
            *pBufferAlign = 1;
        return false;
    }

    // malloc(0) may return null, which a caller would take for lack of memory, so at least one
    // byte is requested. The buffer must go back through FreeOptimalReadBuffer.
    void* AllocOptimalReadBuffer(FileHandle_t, unsigned size, unsigned) override { return malloc(size ? size : 1); }
    void FreeOptimalReadBuffer(void* p) override { free(p); }

    bool GetCurrentDirectory(char* pDirectory, int maxlen) override
    {
        std::string cwd = CurrentDirectory();
        return !cwd.empty() && CopyOut(cwd, pDirectory, maxlen);
    }

    bool SetCurrentDirectory(const char* pDirectory) override
    {
        return pDirectory && chdir(FixSlashes(pDirectory).c_str()) == 0;
    }

    void AddSearchPath(const char* pPath, const char* pathID, SearchPathAdd_t addType, int flags) override
    {
        SearchPath sp;
        sp.path = Normalize(FixSlashes(pPath));
        // Stored paths end in exactly one '/', which Candidates relies on to append names and
        // ToRelativePath to match whole elements.
        if (sp.path.back() != '/')
            sp.path += '/';
        sp.id = pathID ? pathID : "";
        sp.flags = flags;
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The same directory under the same id is kept once. Adding it again changes neither its
        // place nor its flags, even when the head is asked for; to move it, remove it first. One
        // directory may appear under several ids.
        for (const SearchPath& old : m_Paths)
            if (old.path == sp.path && SameId(old.id, sp.id.c_str()))
                return;
        if (addType == PATH_ADD_TO_HEAD)
            m_Paths.insert(m_Paths.begin(), sp);
        else
            m_Paths.push_back(sp);
    }

    bool RemoveSearchPath(const char* pPath, const char* pathID) override
    {
        std::string path = Normalize(FixSlashes(pPath));
        if (path.back() != '/')
            path += '/';
        std::lock_guard<std::mutex> lock(m_Mutex);
        size_t before = m_Paths.size();
        // A null id removes the directory under every id, whereas in RemoveSearchPaths null stands
        // for the empty id only.
        std::erase_if(m_Paths, [&](const SearchPath& sp) { return sp.path == path && (!pathID || SameId(sp.id, pathID)); });
        return m_Paths.size() != before;
    }

    void RemoveSearchPaths(const char* pathID) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::erase_if(m_Paths, [&](const SearchPath& sp) { return SameId(sp.id, pathID); });
    }

    void RemoveAllSearchPaths() override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Paths.clear();
    }

    void SetPathIdRequestOnly(const char* pPathID, bool bRequestOnly) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Ids are stored in lower case because Searched looks them up that way. The id need not
        // have any paths yet; the mark applies to paths added later too.
        std::string id = LowerAscii(pPathID ? pPathID : "");
        if (bRequestOnly)
            m_RequestOnly.insert(id);
        else
            m_RequestOnly.erase(id);
    }

    // Joins the directories with ';' and returns the size the text needs with its terminator,
    // whether or not it fitted: "/a/;/b/" gives 8, and no paths give 1. A result above maxLen
    // tells the caller to try again with a larger buffer.
    int GetSearchPath(const char* pathID, bool, char* pPath, int maxLen) override
    {
        std::string text;
        for (const std::string& dir : Directories(pathID))
            text += (text.empty() ? "" : ";") + dir;
        CopyOut(text, pPath, maxLen);
        return int(text.size() + 1);
    }

    const char* RelativePathToFullPath(const char* pFileName, const char* pPathID, char* pFullPath,
                                       int maxLenInChars) override
    {
        std::string full;
        if (pFullPath && maxLenInChars > 0)
            pFullPath[0] = 0;
        // Only names that exist get a full path. Normalize then takes out any ".." or doubled
        // separators of the name and drops a trailing '/'.
        if (!FindExisting(pFileName, pPathID, &full, nullptr))
            return nullptr;
        return CopyOut(Normalize(full), pFullPath, maxLenInChars) ? pFullPath : nullptr;
    }

    bool MakeRelativePath(const char* pFullPath, char* pRelative, int maxLen) override
    {
        return ToRelativePath(pFullPath, nullptr, pRelative, maxLen);
    }

    bool ToRelativePath(const char* pFullPath, const char* pPathID, char* pRelative, int maxLen) override
    {
        if (pRelative && maxLen > 0)
            pRelative[0] = 0;
        if (!pFullPath || !*pFullPath)
            return false;
        std::string full = Normalize(FixSlashes(pFullPath));
        for (const std::string& dir : Directories(pPathID))
        {
            // Because dir ends in '/', "/game/" matches "/game/maps/a.txt" and gives "maps/a.txt",
            // but it does not match "/gamefiles/a.txt". The size test excludes the directory
            // itself, which would leave an empty name. The first match in search order wins, not
            // the longest, and case counts.
            if (full.size() > dir.size() && full.compare(0, dir.size(), dir) == 0)
                return CopyOut(full.substr(dir.size()), pRelative, maxLen);
        }
        return false;
    }

    const char* FindFirstEx(const char* pWildCard, const char* pPathID, FileFindHandle_t* pHandle) override
    {
        if (pHandle)
            *pHandle = FILESYSTEM_INVALID_FIND_HANDLE;
        if (!pWildCard || !pHandle)
            return nullptr;
        std::string wild = FixSlashes(pWildCard);
        size_t slash = wild.rfind('/');
        std::string sub = slash == std::string::npos ? std::string() : wild.substr(0, slash + 1);
        std::string pattern = slash == std::string::npos ? wild : wild.substr(slash + 1);
        // A search under a path id stays inside that id's paths: names from files reach it.
        if (pPathID && ((!sub.empty() && sub[0] == '/') || HasParentSegment(sub)))
            return nullptr;
        std::vector<std::string> dirs;
        if (!sub.empty() && sub[0] == '/')
            dirs.push_back(sub);
        else
            for (const std::string& dir : Directories(pPathID))
                dirs.push_back(dir + sub);

        FindState state;
        std::set<std::string> seen;
        for (const std::string& dir : dirs)
        {
            DIR* d = opendir(dir.c_str());
            if (!d)
                continue;
            while (dirent* e = readdir(d))
            {
                // fnmatch without flags distinguishes case and lets '*' match names that start
                // with a dot. "*.*" finds only names that contain a dot.
                if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..") || fnmatch(pattern.c_str(), e->d_name, 0) != 0)
                    continue;
                // A name found in several directories is listed once. The earliest directory in
                // search order supplies it and decides whether it counts as a directory, in line
                // with how lookups choose.
                if (!seen.insert(e->d_name).second)
                    continue;
                struct stat st;
                bool isDir = stat((dir + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                state.entries.push_back({e->d_name, isDir});
            }
            closedir(d);
        }
        // No handle is handed out for an empty result, so stored searches hold at least one entry
        // and the methods below may index without a test.
        if (state.entries.empty())
            return nullptr;
        std::sort(state.entries.begin(), state.entries.end());
        // Taken only now: Directories has locked the same mutex above, and it is not recursive.
        // The disk was also read without holding up other threads.
        std::lock_guard<std::mutex> lock(m_Mutex);
        FileFindHandle_t h = m_NextFind++;
        FindState& stored = m_Finds[h] = std::move(state);
        *pHandle = h;
        // The name points into the stored entry, not the moved-from local one. Map nodes stay in
        // place and entries do not change once stored, so names from FindFirstEx and FindNext hold
        // until FindClose for that handle.
        return stored.entries[0].first.c_str();
    }

    const char* FindNext(FileFindHandle_t handle) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto it = m_Finds.find(handle);
        // At the end the position stays on the last entry, so FindIsDirectory still answers for
        // the last name returned.
        if (it == m_Finds.end() || it->second.pos + 1 >= it->second.entries.size())
            return nullptr;
        return it->second.entries[++it->second.pos].first.c_str();
    }

    bool FindIsDirectory(FileFindHandle_t handle) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto it = m_Finds.find(handle);
        return it != m_Finds.end() && it->second.entries[it->second.pos].second;
    }

    void FindClose(FileFindHandle_t handle) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Finds.erase(handle);
    }

    bool IsContentService() override { return false; }
    bool MountContent(int) override { return false; }

    // Tries the name as given, then with ".dll" replaced by ".so": "server.dll" also looks for
    // "server.so". A file that dlopen rejects does not end the search, and the next name is tried.
    // Null means that nothing was loaded; no message is written.
    CSysModule* LoadModule(const char* pFileName, const char* pPathID, bool) override
    {
        if (!pFileName || !*pFileName)
            return nullptr;
        std::vector<std::string> names{FixSlashes(pFileName)};
        // This refers into the vector, so it must not be used after the push_back below, which may
        // move the elements.
        const std::string& name = names[0];
        if (name.size() > 4 && LowerAscii(name.substr(name.size() - 4)) == ".dll")
            names.push_back(name.substr(0, name.size() - 4) + ".so");
        for (const std::string& n : names)
        {
            std::string full;
            struct stat st;
            if (FindExisting(n.c_str(), pPathID, &full, &st) && S_ISREG(st.st_mode))
            {
                // Candidates yields absolute paths, so dlopen opens this very file and does not
                // search the system's library directories. RTLD_NOW makes missing symbols fail
                // here rather than at the first call, and RTLD_LOCAL keeps the module's symbols
                // from being used to resolve those of others.
                if (void* h = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL))
                    return reinterpret_cast<CSysModule*>(h);
            }
        }
        return nullptr;
    }

    void UnloadModule(CSysModule* pModule) override
    {
        if (pModule)
            dlclose(pModule);
    }

private:
    // A snapshot of one search: sorted names, each with its directory flag, and the position of
    // the name last returned. Files added or removed later do not change it.
    struct FindState
    {
        std::vector<std::pair<std::string, bool>> entries;
        size_t pos = 0;
    };

    FileHandle_t NewHandle(int fd, const std::string& name, const std::string& temp)
    {
        OpenFile* f = new OpenFile;
        f->fd = fd;
        f->name = name;
        f->temp = temp;
        return f;
    }

    // A save never leaves a half-written target: it goes to a temporary file beside the file it
    // replaces (the target of a link), which Close renames over it once everything is written. The
    // new file keeps the old one's owner, group and mode where the process may set them.
    FileHandle_t OpenReplacement(const std::string& requested)
    {
        std::string target;
        // Without this step the rename in Close would replace the link itself with a regular file.
        if (!FollowLinks(requested, &target))
        {
            ReportFailure("follow the links of", requested, errno);
            return nullptr;
        }
        struct stat st;
        const bool exists = stat(target.c_str(), &st) == 0;
        // Only a missing target may be created. Any other error, such as a directory that cannot
        // be entered, means the state of the target is unknown.
        if (!exists && errno != ENOENT)
        {
            ReportFailure("write", target, errno);
            return nullptr;
        }
        if (exists && !S_ISREG(st.st_mode))
        {
            if (S_ISDIR(st.st_mode))
                ReportFailure("write", target, EISDIR);
            else
                Warning("FileSystem: Unable to write %s: it is not a regular file\n", target.c_str());
            return nullptr;
        }
        // A rename needs write permission on the directory only, so without this test a save would
        // replace a read-only file.
        if (exists && !IsWritableFile(target, st))
        {
            if ((st.st_mode & 0222) == 0)
                Warning("FileSystem: Unable to overwrite %s: the file is read-only\n", target.c_str());
            else
                ReportFailure("overwrite", target, errno);
            return nullptr;
        }

        // Short, so a target name near the length limit still has room for its temporary.
        const std::string dir = target.substr(0, target.rfind('/') + 1);
        // Made before the temporary, so that nothing between its creation and its listing as
        // unfinished allocates.
        OpenFile* f = static_cast<OpenFile*>(NewHandle(-1, target, dir + ".vaultio-XXXXXX"));
        // Replaces the six X characters inside f->temp with a unique ending, so the string then
        // holds the real name for the rename or unlink. Missing directories are not created; this
        // call fails for them.
        int fd = mkostemp(f->temp.data(), O_CLOEXEC);
        if (fd < 0)
        {
            ReportFailure("create a temporary file in", dir, errno);
            delete f;
            return nullptr;
        }
        f->fd = fd;
        AddUnfinished(f);
        if (exists)
        {
            // Owner and group first: a change of owner clears the set-id bits that the mode restores.
            if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, uid_t(-1), st.st_gid) != 0)
            {
                // Not ours to give away: the file stays the writer's.
            }
            // mkostemp creates the file for its owner alone, so the mode has to be set in either
            // case. The mask 07777 keeps the permission, set-id and sticky bits and removes the
            // file type.
            fchmod(fd, st.st_mode & 07777);
        }
        else
        {
            fchmod(fd, m_CreateMode);
        }
        return f;
    }

    // Makes a rename in the file's directory survive a power cut; file systems that cannot are no failure.
    static void SyncDirectory(const std::string& path)
    {
        const std::string dir = path.substr(0, path.rfind('/') + 1);
        int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        fsync(fd);
        close(fd);
    }

    // A given id selects its paths even when it is request-only; that mark matters only to
    // searches without an id. It reads both shared containers, so the caller must hold m_Mutex, as
    // Directories does.
    bool Searched(const SearchPath& sp, const char* pathID) const
    {
        if (pathID)
            return SameId(sp.id, pathID);
        return m_RequestOnly.count(LowerAscii(sp.id)) == 0;
    }

    // The search directories of a path id in order (all not request-only when null).
    std::vector<std::string> Directories(const char* pathID)
    {
        // Locks m_Mutex and returns copies, so callers can work on the disk without the lock.
        // Methods that already hold the mutex must not call this or anything built on it, such as
        // Candidates, FindExisting or WriteTarget, or they would deadlock.
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<std::string> dirs;
        for (const SearchPath& sp : m_Paths)
            if (Searched(sp, pathID))
                dirs.push_back(sp.path);
        return dirs;
    }

    std::vector<std::string> Candidates(const char* pFileName, const char* pathID)
    {
        std::string name = FixSlashes(pFileName);
        if (name.empty())
            return {};
        // An absolute name is its own only candidate; neither the search paths nor the path id
        // play a part.
        if (name[0] == '/')
            return {name};
        std::vector<std::string> out;
        for (const std::string& dir : Directories(pathID))
            out.push_back(dir + name);
        return out;
    }

    bool FindExisting(const char* pFileName, const char* pathID, std::string* pFull, struct stat* pStat)
    {
        if (!pFileName)
            return false;
        // The first candidate that stat can reach wins, whatever its kind, so callers that need a
        // file or a directory check the mode themselves. The outputs are written only on success.
        for (const std::string& full : Candidates(pFileName, pathID))
        {
            struct stat st;
            if (stat(full.c_str(), &st) != 0)
                continue;
            if (pFull)
                *pFull = full;
            if (pStat)
                *pStat = st;
            return true;
        }
        return false;
    }

    // Where a relative name is created: the first path of the id, or the current directory without one.
    bool WriteTarget(const char* pFileName, const char* pathID, std::string* pTarget)
    {
        std::string name = FixSlashes(pFileName);
        if (name[0] == '/')
        {
            *pTarget = name;
            return true;
        }
        // Without an id this gives the paths that are not request-only, and the first of them is
        // used. The current directory comes into play only when there are none. The name must not
        // be empty, which OpenEx ensures.
        std::vector<std::string> dirs = Directories(pathID);
        if (!dirs.empty())
        {
            *pTarget = dirs[0] + name;
            return true;
        }
        if (pathID)
            return false;
        std::string cwd = CurrentDirectory();
        if (cwd.empty())
            return false;
        *pTarget = cwd + "/" + name;
        return true;
    }

    // Guards the search paths, the request-only ids, the stored searches and the next handle
    // number. Open files are outside it.
    std::mutex m_Mutex;
    std::vector<SearchPath> m_Paths;
    // Ids in lower case whose paths are left out of searches that name no id.
    std::set<std::string> m_RequestOnly;
    std::map<FileFindHandle_t, FindState> m_Finds;
    // Counts up from 0 and is never set back, so a handle kept after FindClose finds nothing
    // instead of a newer search.
    FileFindHandle_t m_NextFind = 0;
    mode_t m_CreateMode;
};

}  // namespace

// Each call makes a separate instance with its own search paths and searches; the current
// directory and the list of unfinished files are common to the process. The instance passes to the
// caller, and nothing here deletes it.
IVaultFileSystem* CreateVaultFileSystem()
{
    return new CVaultFileSystem;
}
