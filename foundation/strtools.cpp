/*
 * Gives the tools C-string, formatting and path helpers that write into the caller's buffers. Case
 * folding covers ASCII only and formatting runs in the "C" locale, so results do not follow the
 * process locale. The path functions build on each other: K_MakeAbsolutePath and
 * K_CanonicalizePath first copy text into dst, then hand it to K_ResolveDotSegments and
 * K_ReplaceSlashes, which edit in place and need no size because they do not lengthen the text.
 */
#include "foundation/strtools.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <unistd.h>

#include "platform/corert/dbg.h"

locale_t K_ClassicLocale()
{
    // Created on first use and kept for the life of the process. If creation fails it stays 0, and
    // CClassicLocaleScope then leaves the locale alone.
    static locale_t s_Locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return s_Locale;
}

namespace
{
// ASCII only: the tools must not depend on the process locale.
inline unsigned char FoldLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
inline unsigned char FoldUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

// uselocale changes the calling thread only, so other threads keep their locale while this one
// formats numbers with a '.' decimal point. An m_Old of 0 means nothing was switched and nothing
// is restored.
class CClassicLocaleScope
{
public:
    CClassicLocaleScope() : m_Old(K_ClassicLocale() ? uselocale(K_ClassicLocale()) : locale_t(0)) {}
    ~CClassicLocaleScope()
    {
        if (m_Old)
            uselocale(m_Old);
    }

private:
    locale_t m_Old;
};

// Bounded copy that tolerates dst == src (several path tools work in place).
void CopyBounded(char* dst, const char* src, size_t n, int size)
{
    if (size <= 0)
        return;
    // Keeps one byte for the terminator: size 8 copies at most 7 characters.
    if (n > size_t(size - 1))
        n = size_t(size - 1);
    if (dst != src)
        memmove(dst, src, n);
    dst[n] = 0;
}

const char* LastSeparator(const char* p)
{
    const char* last = nullptr;
    for (; *p; ++p)
        if (K_IsPathSeparator(*p))
            last = p;
    return last;
}
} // namespace

void K_FillBytes(void* dst, int value, size_t count) { memset(dst, value, count); }
void K_CopyBytes(void* dst, const void* src, size_t count) { memcpy(dst, src, count); }
void K_MoveBytes(void* dst, const void* src, size_t count) { memmove(dst, src, count); }
int K_StringLength(const char* s) { return int(strlen(s)); }
void K_CopyStringUnbounded(char* dst, const char* src) { strcpy(dst, src); }

int K_CompareStrings(const char* a, const char* b)
{
    int r = strcmp(a, b);
    // strcmp promises only the sign, so the result is brought to -1, 0 or 1.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int K_CompareStringsN(const char* a, const char* b, int n)
{
    for (int i = 0; i < n; ++i)
    {
        // Signed comparison puts bytes from 0x80 up before ASCII, while K_CompareStrings, through
        // strcmp, puts them after it.
        signed char ca = static_cast<signed char>(a[i]), cb = static_cast<signed char>(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (!ca)
            break;
    }
    return 0;
}

int K_CompareStringsNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        int ca = FoldLower(static_cast<unsigned char>(*a));
        int cb = FoldLower(static_cast<unsigned char>(*b));
        if (ca != cb || !ca)
            return ca - cb;
    }
}

// Folds to upper case, whereas K_CompareStringsNoCase folds to lower, so the two order some
// characters differently: '_' (95) comes after 'A' (65) here but before 'a' (97) there. Do not mix
// them over one sorted list.
int K_CompareStringsNoCaseN(const char* a, const char* b, int n)
{
    for (int i = 0; i < n; ++i)
    {
        signed char ca = static_cast<signed char>(FoldUpper(static_cast<unsigned char>(a[i])));
        signed char cb = static_cast<signed char>(FoldUpper(static_cast<unsigned char>(b[i])));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (!ca)
            break;
    }
    return 0;
}

// Null sorts after every string and two nulls are equivalent, which keeps this a valid ordering
// for sorted containers.
bool StringLessNoCase(const char* const& a, const char* const& b)
{
    if (!a)
        return false;
    if (!b)
        return true;
    return K_CompareStringsNoCase(a, b) < 0;
}

const char* K_FindLastChar(const char* s, char c) { return strrchr(s, c); }
char* K_FindLastChar(char* s, char c) { return strrchr(s, c); }
const char* K_FindSubstring(const char* s, const char* sub) { return strstr(s, sub); }
char* K_FindSubstring(char* s, const char* sub) { return strstr(s, sub); }

namespace
{
bool MatchesNoCase(const char* s, const char* sub)
{
    // The end of s differs from any character left in sub, so the loop stops there and does not
    // read past it.
    for (; *sub; ++s, ++sub)
        if (FoldLower(static_cast<unsigned char>(*s)) != FoldLower(static_cast<unsigned char>(*sub)))
            return false;
    return true;
}
} // namespace

const char* K_FindSubstringNoCase(const char* s, const char* sub)
{
    // An empty sub finds nothing, unlike strstr, which would return s.
    if (!s || !sub || !*s || !*sub)
        return nullptr;
    for (; *s; ++s)
        if (MatchesNoCase(s, sub))
            return s;
    return nullptr;
}

char* K_FindSubstringNoCase(char* s, const char* sub)
{
    return const_cast<char*>(K_FindSubstringNoCase(static_cast<const char*>(s), sub));
}

const char* K_FindSubstringNoCaseN(const char* s, const char* sub, int n)
{
    if (!s || !sub || !*s || !*sub)
        return nullptr;
    long long subLen = static_cast<long long>(strlen(sub));
    // The whole match must lie within the first n characters: "def" in "abcdef" is found with n 6
    // but not with n 5. The sum is 64-bit so that a long sub cannot overflow it.
    for (long long i = 0; s[i] && i + subLen <= n; ++i)
        if (MatchesNoCase(s + i, sub))
            return s + i;
    return nullptr;
}

// The terminator ends the search before it is compared, so looking for '\0' gives null, unlike
// K_FindLastChar.
const char* K_FindCharN(const char* s, char c, int n)
{
    for (int i = 0; i < n && s[i]; ++i)
        if (s[i] == c)
            return s + i;
    return nullptr;
}

const char* K_SkipPrefix(const char* s, const char* prefix)
{
    for (; *prefix; ++s, ++prefix)
        if (*s != *prefix)
            return nullptr;
    return s;
}

const char* K_SkipPrefixNoCase(const char* s, const char* prefix)
{
    for (; *prefix; ++s, ++prefix)
        if (FoldLower(static_cast<unsigned char>(*s)) != FoldLower(static_cast<unsigned char>(*prefix)))
            return nullptr;
    return s;
}

void K_CopyString(char* dst, const char* src, int size)
{
    if (size <= 0)
        return;
    // strncpy fills the rest of dst with zeros, so size must be the true capacity even for a short
    // src. The two may be the same pointer but must not partly overlap.
    if (dst != src)
        strncpy(dst, src, size_t(size));
    dst[size - 1] = 0;
}

// size is the capacity of the whole buffer, not the space left; a negative maxChars means no
// limit. With size 8, "abcd" has room for 3 more, so appending "wxyz" gives "abcdwxy".
void K_AppendString(char* dst, const char* src, int size, int maxChars)
{
    if (size <= 0)
        return;
    size_t len = strnlen(dst, size_t(size));
    // Also true when dst has no terminator within size bytes; such a buffer is left unchanged.
    if (len + 1 >= size_t(size))
        return;
    size_t room = size_t(size) - 1 - len;
    if (maxChars >= 0 && size_t(maxChars) < room)
        room = size_t(maxChars);
    size_t n = strnlen(src, room);
    memmove(dst + len, src, n);
    dst[len + n] = 0;
}

int K_FormatString(char* dst, int size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = K_FormatStringVReportTruncation(dst, size, format, args, nullptr);
    va_end(args);
    return r;
}

int K_FormatStringV(char* dst, int size, const char* format, va_list args)
{
    return K_FormatStringVReportTruncation(dst, size, format, args, nullptr);
}

// Returns the characters written, or size itself when the text was cut: "hello" into 4 bytes
// leaves "hel" and returns 4. The length that would have been needed is not reported.
int K_FormatStringVReportTruncation(char* dst, int size, const char* format, va_list args, bool* truncated)
{
    if (size < 0)
        size = 0;
    int n;
    {
        CClassicLocaleScope classic;
        // Measuring into a one-byte scratch keeps the destination untouched when it has no room at all.
        char scratch[1];
        n = size ? vsnprintf(dst, size_t(size), format, args) : vsnprintf(scratch, 0, format, args);
    }
    bool cut = n < 0 || n >= size;
    if (truncated)
        *truncated = cut;
    if (!cut)
        return n;
    if (size > 0)
        dst[size - 1] = 0;
    return size;
}

char* K_ToLowerCase(char* s)
{
    for (char* c = s; *c; ++c)
        *c = char(FoldLower(static_cast<unsigned char>(*c)));
    return s;
}

// The result counts the terminator: the bytes needed when size is 0, the bytes used when all
// fitted, and 0 when the text was cut. A dst that was cut still holds whole characters and is
// terminated.
int K_WideToUtf8(const wchar_t* wide, char* dst, int size)
{
    if (size < 0)
        size = 0;
    if (size > 0)
        K_FillBytes(dst, 0, size_t(size));
    if (!wide)
        wide = L"";
    int total = 0;   // bytes of the whole text
    int written = 0; // bytes that fitted, whole characters only
    bool cut = false;
    for (; *wide; ++wide)
    {
        uint32_t cp = static_cast<uint32_t>(*wide);
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            cp = 0xFFFD; // not a character: the replacement character, as the platform converters do
        unsigned char seq[4];
        int len;
        if (cp < 0x80)
        {
            seq[0] = static_cast<unsigned char>(cp);
            len = 1;
        }
        else if (cp < 0x800)
        {
            // U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            seq[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
            seq[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            len = 2;
        }
        else if (cp < 0x10000)
        {
            seq[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
            seq[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            seq[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            len = 3;
        }
        else
        {
            seq[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
            seq[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            seq[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            seq[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            len = 4;
        }
        total += len;
        // Once one character does not fit, later ones are dropped even if they are shorter, so the
        // output is a true prefix. total goes on counting.
        if (!cut && size > 0 && written + len <= size - 1)
        {
            memcpy(dst + written, seq, size_t(len));
            written += len;
        }
        else
            cut = true;
    }
    if (size == 0)
        return total + 1;
    dst[written] = 0;
    return cut ? 0 : total + 1;
}

void K_SliceString(const char* s, int start, int end, char* dst, int size)
{
    if (size <= 0)
        return;
    long long len = static_cast<long long>(strlen(s));
    // An empty string has nothing to slice (and no length to wrap indices by).
    if (len == 0)
    {
        dst[0] = 0;
        return;
    }
    // 64-bit, so negating the smallest int does not overflow.
    long long from = start, to = end;
    // A negative index counts from the end: with length 5, -2 becomes 3.
    if (from < 0)
        from = len - (-from % len);
    if (to < 0)
        to = len - (-to % len);
    if (from >= len)
    {
        dst[0] = 0;
        return;
    }
    // An end past the length wraps instead of stopping there: with length 5, 7 becomes 2. To reach
    // the end, pass the length itself, as K_TakeLastChars does.
    if (to > len)
        to %= len;
    if (from >= to)
    {
        dst[0] = 0;
        return;
    }
    CopyBounded(dst, s + from, size_t(to - from), size);
}

void K_TakeLastChars(const char* s, int n, char* dst, int size)
{
    int len = K_StringLength(s);
    // An n equal to the length must take the copy below: as a start index, -n would become the
    // length and give an empty slice.
    if (n < len)
        K_SliceString(s, -n, len, dst, size);
    else
        CopyBounded(dst, s, size_t(len), size);
}

bool K_PathIsAbsolute(const char* p)
{
    return (p[0] && p[1] == ':') || K_IsPathSeparator(p[0]);
}

const char* K_FindFileNamePart(const char* p)
{
    // A separator at the very end does not split: "a/b/" names "b/".
    for (long long i = static_cast<long long>(strlen(p)) - 2; i >= 0; --i)
        if (K_IsPathSeparator(p[i]))
            return p + i + 1;
    return p;
}

char* K_FindFileNamePart(char* p) { return const_cast<char*>(K_FindFileNamePart(static_cast<const char*>(p))); }

const char* K_FindExtension(const char* p)
{
    if (!p)
        return nullptr;
    const char* dot = strrchr(p, '.');
    if (!dot || !dot[1] || K_IsPathSeparator(dot[1]))
        return nullptr;
    return dot + 1;
}

// Only the last extension goes: "a/b.tar.gz" gives "b.tar". A name that starts with its only dot,
// such as ".cfg", gives an empty string.
void K_ExtractFileBaseName(const char* p, char* dst, int size)
{
    if (size <= 0)
        return;
    if (!p || !*p)
    {
        dst[0] = 0;
        return;
    }
    const char* sep = LastSeparator(p);
    const char* name = sep ? sep + 1 : p;
    const char* dot = strrchr(name, '.');
    CopyBounded(dst, name, dot ? size_t(dot - name) : strlen(name), size);
}

// The result keeps its separator: "a/b/c" gives "a/b/". One at the very end does not count, so
// "a/b/" gives "a/". True means a directory was found, even if size cut it.
bool K_ExtractDirectory(const char* p, char* dst, int size)
{
    if (size < 1)
        return false;
    long long i = p ? static_cast<long long>(strlen(p)) - 2 : -1;
    for (; i >= 0; --i)
        if (K_IsPathSeparator(p[i]))
            break;
    if (i < 0)
    {
        dst[0] = 0;
        return false;
    }
    CopyBounded(dst, p, size_t(i + 1), size);
    return true;
}

void K_RemoveExtension(const char* p, char* dst, int size)
{
    if (size <= 0)
        return;
    size_t n = strlen(p);
    const char* dot = strrchr(p, '.');
    const char* sep = LastSeparator(p);
    // The dot must come after the last separator, so "a.d/file" stays whole, and must not be the
    // first character. A stem too long for dst is simply clipped by CopyBounded.
    if (dot && dot != p && (!sep || dot > sep) && dot - p < size)
        n = size_t(dot - p);
    CopyBounded(dst, p, n, size);
}

void K_ReplaceExtension(char* p, const char* ext, int size)
{
    K_RemoveExtension(p, p, size);
    if (ext[0] != '.')
        K_AppendString(p, ".", size);
    K_AppendString(p, ext, size);
}

// Returns the length from before the removal: 2 for "a/". A lone "/" becomes empty.
int K_RemoveTrailingSlash(char* p)
{
    int len = K_StringLength(p);
    if (len > 0 && K_IsPathSeparator(p[len - 1]))
        p[len - 1] = 0;
    return len;
}

void K_CutAtLastSeparator(char* p)
{
    int i = K_StringLength(p) - 1;
    if (i <= 0)
        return;
    // The scan stops at index 0 without testing it, so "name" and "/name" both become empty;
    // "a/b/c" becomes "a/b".
    while (i > 0 && !K_IsPathSeparator(p[i]))
        --i;
    p[i] = 0;
}

void K_ReplaceSlashes(char* p, char separator)
{
    for (; *p; ++p)
        if (K_IsPathSeparator(*p))
            *p = separator;
}

void K_AppendSlash(char* p, int size)
{
    int len = K_StringLength(p);
    // An empty path stays empty, because a slash would turn it into the root.
    if (len == 0 || K_IsPathSeparator(p[len - 1]))
        return;
    if (len + 1 >= size)
        Error("K_AppendSlash: ran out of space on %s.", p);
    p[len] = kPathSeparator;
    p[len + 1] = 0;
}

// "a/b/" becomes "a/", and a single name such as "a" becomes the current directory. False, with p
// unchanged, for an empty path or a bare "./".
bool K_TrimToParentDir(char* p, int size)
{
    if (!*p || !K_CompareStringsNoCase(p, "./") || !K_CompareStringsNoCase(p, ".\\"))
        return false;
    int end = K_StringLength(p);
    if (K_IsPathSeparator(p[end - 1]))
        --end;
    int i = end - 1;
    while (i >= 0 && !K_IsPathSeparator(p[i]))
        --i;
    if (i < 0)
    {
        K_FormatString(p, size, ".%c", kPathSeparator);
        return true;
    }
    p[i + 1] = 0;
    K_ReplaceSlashes(p, kPathSeparator);
    return true;
}

// dir may be dst itself, but file must not point into dst, which is rewritten before file is read.
void K_JoinPath(const char* dir, const char* file, char* dst, int size)
{
    if (size <= 0)
        return;
    CopyBounded(dst, dir, strlen(dir), size);
    K_ReplaceSlashes(dst, kPathSeparator);
    K_AppendSlash(dst, size);
    K_AppendString(dst, file, size);
    K_ReplaceSlashes(dst, kPathSeparator);
}

// Works in three passes: merge separators, drop "." elements, then fold each ".." into the element
// before it. "/a/./b/../c" becomes "/a/b/../c" and then "/a/c". On false, p is left partly
// simplified; a relative "a/../b" ends that way too, since no separator precedes "a".
bool K_ResolveDotSegments(char* p, char separator)
{
    // Runs of separators become their first one.
    char* w = p;
    for (const char* r = p; *r; ++r)
    {
        if (K_IsPathSeparator(*r) && w > p && K_IsPathSeparator(w[-1]))
            continue;
        *w++ = *r;
    }
    *w = 0;

    // "./" goes when the dot is a whole element; "name./" keeps its dot.
    w = p;
    for (const char* r = p; *r;)
    {
        if (r[0] == '.' && K_IsPathSeparator(r[1]) && (r == p || K_IsPathSeparator(r[-1])))
        {
            r += 2;
            continue;
        }
        *w++ = *r++;
    }
    *w = 0;

    size_t len = strlen(p);
    // A final "/." goes, so "a/b/." becomes "a/b"; the length test keeps "/." from becoming empty.
    if (len > 2 && K_IsPathSeparator(p[len - 2]) && p[len - 1] == '.')
        p[len - 2] = 0;

    // Each pass removes one ".." with its element and searches again from the start, since the
    // text has moved. The path shrinks every time, so the loop ends.
    for (;;)
    {
        char* dots = nullptr;
        for (char* c = p; *c; ++c)
        {
            if (c[0] == '.' && c[1] == '.' && (c == p || K_IsPathSeparator(c[-1])) &&
                (!c[2] || K_IsPathSeparator(c[2])))
            {
                dots = c;
                break;
            }
        }
        if (!dots)
            break;
        // The element before the ".." must itself follow a separator, else we would climb past the root.
        // Indices, not pointers: the search may run off the front of the path.
        ptrdiff_t start = (dots - p) - 2;
        while (start >= 0 && !K_IsPathSeparator(p[start]))
            --start;
        if (start < 0)
            return false;
        const char* rest = dots + 2;
        memmove(p + start, rest, strlen(rest) + 1);
        // "/a/.." is the root, not an empty path.
        if (!p[0])
        {
            p[0] = separator;
            p[1] = 0;
        }
    }

    K_ReplaceSlashes(p, separator);
    return true;
}

void K_FixDoubledSeparators(char* p)
{
    if (!*p)
        return;
    // Starting at the second character keeps a leading pair, as in "//server/x".
    for (char* c = p + 1; *c; ++c)
        if (K_IsPathSeparator(c[0]) && K_IsPathSeparator(c[1]))
            memmove(c + 1, c + 2, strlen(c + 2) + 1);
}

void K_CanonicalizePath(char* dst, int size, const char* p)
{
    if (size <= 0)
        return;
    CopyBounded(dst, p, strlen(p), size);
    // Done before resolving because K_ResolveDotSegments returns early, without replacing
    // separators, when it meets a ".." it cannot fold; that result is not reported here.
    K_ReplaceSlashes(dst, kPathSeparator);
    K_ResolveDotSegments(dst, kPathSeparator);
    K_FixDoubledSeparators(dst);
    // No lower-casing: file names are case-sensitive here.
}

// From base "/a/d/e" to path "/a/b/c.txt" the shared part is "/a/"; the two elements left in base
// give "../../", and the rest of path makes it "../../b/c.txt". Base is taken as a directory with
// or without a final separator. False, with dst empty, when no leading directory is shared.
bool K_ComputeRelativePath(const char* path, const char* base, char* dst, int size)
{
    if (size > 0)
        dst[0] = 0;
    if (!path || !*path)
        return false;
    if (!base)
        base = "";

    long long i = 0, j = 0, commonPath = -1, commonBase = -1;
    for (;;)
    {
        char cp = path[i], cb = base[j];
        if (!cp)
            break;
        // The shared part advances only at separators, so "/ab/x" and "/ac/x" share just "/". The
        // end of base counts as one: path "/a/b" with base "/a" gives "b".
        if (K_IsPathSeparator(cp) && (!cb || K_IsPathSeparator(cb)))
        {
            commonPath = i + 1;
            commonBase = cb ? j + 1 : j;
            if (!cb)
                break;
        }
        else if (!cb || FoldLower(static_cast<unsigned char>(cp)) != FoldLower(static_cast<unsigned char>(cb)))
            break;
        ++i;
        ++j;
    }
    if (commonPath < 0)
        return false;

    int out = 0;
    auto put = [&](char c) {
        // Characters that do not fit are dropped without notice; the function still returns true.
        if (out < size - 1)
            dst[out++] = c;
    };
    auto up = [&] {
        put('.');
        put('.');
        put(kPathSeparator);
    };
    const char* rest = base + commonBase;
    for (const char* r = rest; *r; ++r)
        if (K_IsPathSeparator(*r))
            up();
    // The last element of base has no separator after it to be counted, so it needs its own step
    // up.
    size_t restLen = strlen(rest);
    if (restLen && !K_IsPathSeparator(rest[restLen - 1]))
        up();
    for (const char* r = path + commonPath; *r; ++r)
        put(K_IsPathSeparator(*r) ? kPathSeparator : *r);
    if (size > 0)
        dst[out] = 0;
    return true;
}

// A relative base is itself placed under the working directory: in "/w", base "b" and path "../x"
// give "/w/b/../x", then "/w/x". An absolute path ignores base.
void K_MakeAbsolutePath(char* dst, int size, const char* path, const char* base)
{
    if (size <= 0)
        return;
    if (K_PathIsAbsolute(path))
        K_CopyString(dst, path, size);
    else
    {
        if (base && K_PathIsAbsolute(base))
            K_CopyString(dst, base, size);
        else
        {
            // getcwd fails rather than cut when the directory does not fit.
            if (!getcwd(dst, size_t(size)))
                Error("K_MakeAbsolutePath: _getcwd failed.");
            if (base)
            {
                K_AppendSlash(dst, size);
                K_AppendString(dst, base, size);
            }
        }
        K_AppendSlash(dst, size);
        K_AppendString(dst, path, size);
    }
    if (!K_ResolveDotSegments(dst, kPathSeparator))
        Error("K_MakeAbsolutePath: tried to \"..\" past the root.");
    K_ReplaceSlashes(dst, kPathSeparator);
}
