// Free string and path tools. Bounded functions take the destination size in bytes, terminator
// included, never write past it and always terminate (size 0 writes nothing); they cut silently.
// Separators: both '/' and '\' are accepted; tools that build a path write '/'.
#pragma once
#include <locale.h>

#include <cstdarg>
#include <cstddef>

inline constexpr char kPathSeparator = '/';

inline bool K_IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// The "C" locale, made once: numbers are read and written in it whatever the process has set.
locale_t K_ClassicLocale();

// Space, tab, newline, vertical tab, form feed, carriage return; locale-independent.
inline bool K_IsWhitespace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// 0-15 for a hex digit of either case, -1 for anything else.
inline int K_HexDigitValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Memory and length.
void K_FillBytes(void* dst, int value, size_t count);
void K_CopyBytes(void* dst, const void* src, size_t count);
void K_MoveBytes(void* dst, const void* src, size_t count); // overlap-safe
int K_StringLength(const char* s);
void K_CopyStringUnbounded(char* dst, const char* src); // dst sized by the caller from the length

// Comparison: negative, 0 or positive.
int K_CompareStrings(const char* a, const char* b);               // unsigned bytes; -1, 0, 1
int K_CompareStringsN(const char* a, const char* b, int n);       // signed bytes; -1, 0, 1
int K_CompareStringsNoCase(const char* a, const char* b);         // A-Z folded down; difference
int K_CompareStringsNoCaseN(const char* a, const char* b, int n); // a-z folded up, signed; -1, 0, 1

// Less-than of name-keyed ordered trees: null names order after every name.
bool StringLessNoCase(const char* const& a, const char* const& b);

// Searching.
const char* K_FindLastChar(const char* s, char c);
char* K_FindLastChar(char* s, char c);
const char* K_FindSubstring(const char* s, const char* sub);
char* K_FindSubstring(char* s, const char* sub);
const char* K_FindSubstringNoCase(const char* s, const char* sub);
char* K_FindSubstringNoCase(char* s, const char* sub);
const char* K_FindSubstringNoCaseN(const char* s, const char* sub, int n);
const char* K_FindCharN(const char* s, char c, int n);
const char* K_SkipPrefix(const char* s, const char* prefix);
const char* K_SkipPrefixNoCase(const char* s, const char* prefix);

// Copying and formatting.
void K_CopyString(char* dst, const char* src, int size);
void K_AppendString(char* dst, const char* src, int size, int maxChars = -1);
// Returns the number of characters written, or size when the text was cut or formatting failed.
int K_FormatString(char* dst, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int K_FormatStringV(char* dst, int size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int K_FormatStringVReportTruncation(char* dst, int size, const char* format, va_list args, bool* truncated)
    __attribute__((format(printf, 3, 0)));
char* K_ToLowerCase(char* s);
// Returns the UTF-8 byte count with the terminator; with size 0 only measures; 0 when cut.
int K_WideToUtf8(const wchar_t* wide, char* dst, int size);
void K_SliceString(const char* s, int start, int end, char* dst, int size);
void K_TakeLastChars(const char* s, int n, char* dst, int size);

// Paths.
bool K_PathIsAbsolute(const char* p);
const char* K_FindFileNamePart(const char* p);
char* K_FindFileNamePart(char* p);
const char* K_FindExtension(const char* p);
void K_ExtractFileBaseName(const char* p, char* dst, int size);
bool K_ExtractDirectory(const char* p, char* dst, int size);
void K_RemoveExtension(const char* p, char* dst, int size); // dst may equal p
void K_ReplaceExtension(char* p, const char* ext, int size);
int K_RemoveTrailingSlash(char* p); // returns the length before
void K_CutAtLastSeparator(char* p);
void K_ReplaceSlashes(char* p, char separator = kPathSeparator);
void K_AppendSlash(char* p, int size); // fatal when it does not fit
bool K_TrimToParentDir(char* p, int size);
void K_JoinPath(const char* dir, const char* file, char* dst, int size); // dst may equal dir
bool K_ResolveDotSegments(char* p, char separator = kPathSeparator);
void K_FixDoubledSeparators(char* p);
void K_CanonicalizePath(char* dst, int size, const char* p);
bool K_ComputeRelativePath(const char* path, const char* base, char* dst, int size);
void K_MakeAbsolutePath(char* dst, int size, const char* path, const char* base = nullptr);
