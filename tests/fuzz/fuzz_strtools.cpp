// Drives the string and path tools with arbitrary text and destination sizes. Destinations are heap
// blocks of exactly the given size, so any write past the bound is caught by the address sanitizer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/strtools.h"

namespace
{
struct Block
{
    explicit Block(int size) : size(size), p(static_cast<char*>(malloc(size_t(size ? size : 1)))) {}
    // A writable copy of a text with room for extra characters after its terminator.
    Block(const std::string& s, int extra) : Block(int(s.size()) + 1 + extra) { memcpy(p, s.c_str(), s.size() + 1); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { free(p); }
    void Check() const
    {
        if (size > 0 && !memchr(p, 0, size_t(size)))
            abort(); // every bounded tool must terminate within the size
    }
    int size;
    char* p;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int dstSize = data[0] % 40;
    std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t split = all.find('\0');
    std::string a = all.substr(0, split);
    std::string b = split == std::string::npos ? std::string() : all.substr(split + 1);
    b = b.substr(0, b.find('\0'));

    {
        Block d(dstSize);
        K_CopyString(d.p, a.c_str(), d.size);
        d.Check();
        K_AppendString(d.p, b.c_str(), d.size, int(data[0]) - 128);
        d.Check();
        K_SliceString(a.c_str(), int8_t(data[0]), int8_t(size), d.p, d.size);
        d.Check();
        K_TakeLastChars(a.c_str(), data[0] % 16, d.p, d.size);
        d.Check();
        K_FormatString(d.p, d.size, "%s|%s", a.c_str(), b.c_str());
        d.Check();
        K_ExtractFileBaseName(a.c_str(), d.p, d.size);
        d.Check();
        if (d.size > 0)
            d.p[0] = 0;
        K_ExtractDirectory(a.c_str(), d.p, d.size);
        d.Check();
        K_RemoveExtension(a.c_str(), d.p, d.size);
        d.Check();
        K_CanonicalizePath(d.p, d.size, a.c_str());
        d.Check();
        K_ComputeRelativePath(a.c_str(), b.c_str(), d.p, d.size);
        d.Check();
    }
    (void)K_CompareStringsNoCase(a.c_str(), b.c_str());
    (void)K_FindSubstringNoCaseN(a.c_str(), b.c_str(), dstSize);
    (void)K_FindExtension(a.c_str());
    (void)K_FindFileNamePart(a.c_str());
    (void)K_PathIsAbsolute(a.c_str());

    {
        Block w(a, dstSize);
        K_ReplaceExtension(w.p, b.c_str(), w.size);
        w.Check();
    }
    {
        Block w(a, 0);
        (void)K_ResolveDotSegments(w.p, '/');
        w.Check();
        K_FixDoubledSeparators(w.p);
        K_CutAtLastSeparator(w.p);
        K_RemoveTrailingSlash(w.p);
    }
    {
        Block w(a, 3);
        (void)K_TrimToParentDir(w.p, w.size);
        w.Check();
    }
    {
        // Room for the directory and its separator, so the join never hits its fatal path.
        Block d(int(a.size()) + 2 + dstSize);
        K_JoinPath(a.c_str(), b.c_str(), d.p, d.size);
        d.Check();
    }
    return 0;
}
