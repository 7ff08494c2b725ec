#include "importers/fbx/layer/fbxrecordscan.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

namespace
{
const char kBinaryMagic[] = "Kaydara FBX Binary  ";
constexpr size_t kBinaryHeader = 27;
// Deflate cannot expand data by more than about 1032 to 1: a stated size beyond that is a lie.
constexpr uint64_t kMaxInflateRatio = 1032;

uint32_t ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t ReadU64(const uint8_t* p)
{
    return uint64_t(ReadU32(p)) | uint64_t(ReadU32(p + 4)) << 32;
}

template <class T>
T ReadLE(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

int ArrayElementSize(char type)
{
    switch (type)
    {
    case 'd':
    case 'l': return 8;
    case 'f':
    case 'i': return 4;
    case 'b':
    case 'c': return 1;
    default: return 0;
    }
}

int ScalarSize(char type)
{
    switch (type)
    {
    case 'Y': return 2;
    case 'C': return 1;
    case 'I':
    case 'F': return 4;
    case 'D':
    case 'L': return 8;
    default: return -1;
    }
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsKeyChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '|' || c == '-' ||
           c == '.';
}

template <class T>
T Saturate(double v)
{
    if (!(v == v))
        return 0;
    if (v <= double(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (v >= double(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return T(v);
}

template <class T>
T SaturateInt(int64_t v)
{
    if (v < int64_t(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (v > int64_t(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return T(v);
}

template <class T>
void Store(T& out, double d, int64_t i, bool bInt)
{
    if constexpr (std::is_floating_point_v<T>)
        out = bInt ? T(i) : T(d);
    else
        out = bInt ? SaturateInt<T>(i) : Saturate<T>(d);
}
} // namespace

int64_t FbxScanValue::AsInt() const
{
    switch (m_Type)
    {
    case 'D':
    case 'F': return Saturate<int64_t>(m_Double);
    case 'N':
    {
        int64_t v = 0;
        const char* b = m_Text.data();
        const auto r = std::from_chars(b, b + m_Text.size(), v);
        if (r.ec == std::errc() && r.ptr == b + m_Text.size())
            return v;
        return Saturate<int64_t>(AsDouble());
    }
    default: return m_Int;
    }
}

double FbxScanValue::AsDouble() const
{
    switch (m_Type)
    {
    case 'D':
    case 'F': return m_Double;
    case 'N':
    {
        double v = 0;
        const char* b = m_Text.data();
        std::from_chars(b, b + m_Text.size(), v);
        return v;
    }
    default: return double(m_Int);
    }
}

std::string_view FbxScanObjectName(std::string_view text)
{
    const size_t sep = text.find(std::string_view("\0\1", 2));
    if (sep != std::string_view::npos)
        return text.substr(0, sep);
    const size_t colons = text.find("::");
    if (colons != std::string_view::npos)
        return text.substr(colons + 2);
    return text;
}

// ---------------------------------------------------------------------------------------------
// Record tree.

int CFbxRecordTree::PeekVersion(const uint8_t* pData, size_t size, bool& bBinary)
{
    bBinary = size >= kBinaryHeader && !std::memcmp(pData, kBinaryMagic, sizeof(kBinaryMagic) - 1);
    if (bBinary)
        return int(ReadU32(pData + 23) & 0x7fffffff);
    // ASCII: the first "FBXVersion:" within the header extension.
    const std::string_view text(reinterpret_cast<const char*>(pData), size < 65536 ? size : 65536);
    const size_t at = text.find("FBXVersion:");
    if (at == std::string_view::npos)
        return 0;
    size_t p = at + 11;
    while (p < text.size() && IsSpace(text[p]))
        ++p;
    int v = 0;
    std::from_chars(text.data() + p, text.data() + text.size(), v);
    return v;
}

bool CFbxRecordTree::Fail(const char* pMessage, size_t offset)
{
    char buf[160];
    std::snprintf(buf, sizeof(buf), "%s at byte %zu", pMessage, offset);
    m_Error.Set(buf);
    return false;
}

bool CFbxRecordTree::FailRecord(std::string_view name, size_t offset, const char* pWhat)
{
    // The name comes from the file: shown printable, on one line.
    char shown[65];
    size_t n = 0;
    for (; n < name.size() && n < 64; ++n)
        shown[n] = name[n] >= 0x20 && name[n] < 0x7f && name[n] != '"' ? name[n] : '?';
    shown[n] = '\0';
    char buf[320];
    std::snprintf(buf, sizeof(buf), "record \"%s\" at byte %zu: %s", shown, offset, pWhat);
    m_Error.Set(buf);
    return false;
}

bool CFbxRecordTree::Parse(const uint8_t* pData, size_t size)
{
    m_pData = pData;
    m_nSize = size;
    m_Records.RemoveAll();
    m_nFirstTop = -1;
    m_Error.Set("");
    if (!pData || size > UINT32_MAX)
        return Fail("file too large", 0);
    m_nVersion = PeekVersion(pData, size, m_bBinary);
    return m_bBinary ? ParseBinary() : ParseAscii();
}

bool CFbxRecordTree::CheckBinaryProps(const Record& r) const
{
    size_t p = r.m_nPropsBegin;
    const size_t end = r.m_nPropsEnd;
    for (uint32_t i = 0; i < r.m_nNumProps; ++i)
    {
        if (p >= end)
            return false;
        const char type = char(m_pData[p++]);
        const int scalar = ScalarSize(type);
        if (scalar > 0)
        {
            if (end - p < size_t(scalar))
                return false;
            p += scalar;
        }
        else if (type == 'S' || type == 'R')
        {
            if (end - p < 4 || end - p - 4 < ReadU32(m_pData + p))
                return false;
            p += 4 + size_t(ReadU32(m_pData + p));
        }
        else if (ArrayElementSize(type))
        {
            if (end - p < 12)
                return false;
            const uint32_t count = ReadU32(m_pData + p), encoding = ReadU32(m_pData + p + 4), bytes = ReadU32(m_pData + p + 8);
            p += 12;
            if (end - p < bytes || encoding > 1)
                return false;
            const uint64_t want = uint64_t(count) * ArrayElementSize(type);
            if (encoding == 0 ? want != bytes : want > uint64_t(bytes) * kMaxInflateRatio + 64)
                return false;
            p += bytes;
        }
        else
        {
            return false;
        }
    }
    return true;
}

int CFbxRecordTree::Append(const Record& r, int parent, int& lastChild)
{
    const int index = m_Records.AddToTail(r);
    if (lastChild >= 0)
        m_Records[lastChild].m_nNextSibling = index;
    else if (parent >= 0)
        m_Records[parent].m_nFirstChild = index;
    else
        m_nFirstTop = index;
    lastChild = index;
    return index;
}

bool CFbxRecordTree::ParseBinary()
{
    const bool bWide = m_nVersion >= 7500;
    const size_t header = bWide ? 25 : 13;
    struct Level
    {
        size_t m_End;
        int m_nParent;
        int m_nLastChild;
    };
    CUtlVector<Level> stack;
    stack.AddToTail(Level{m_nSize, -1, -1});
    size_t pos = kBinaryHeader;
    while (!stack.IsEmpty())
    {
        Level& level = stack.Tail();
        // A list that runs to its parent's end without a closing null record ends there.
        if (pos >= level.m_End || level.m_End - pos < header)
        {
            if (stack.Count() == 1)
                break;
            pos = level.m_End;
            stack.Remove(stack.Count() - 1);
            continue;
        }
        const uint8_t* h = m_pData + pos;
        const uint64_t endOffset = bWide ? ReadU64(h) : ReadU32(h);
        const uint64_t numProps = bWide ? ReadU64(h + 8) : ReadU32(h + 4);
        const uint64_t propLen = bWide ? ReadU64(h + 16) : ReadU32(h + 8);
        const uint8_t nameLen = h[header - 1];
        if (endOffset == 0)
        {
            // Null record: closes the current list (the top-level one ends the records).
            if (stack.Count() == 1)
                break;
            const size_t end = level.m_End;
            stack.Remove(stack.Count() - 1);
            pos = end;
            continue;
        }
        const size_t bodyStart = pos + header;
        if (endOffset < bodyStart || endOffset > level.m_End || endOffset - bodyStart < nameLen ||
            endOffset - bodyStart - nameLen < propLen || numProps > propLen)
        {
            const std::string_view name = level.m_End - bodyStart >= nameLen
                                              ? std::string_view(reinterpret_cast<const char*>(m_pData + bodyStart), nameLen)
                                              : std::string_view("?");
            char what[160];
            if (endOffset < bodyStart || endOffset > level.m_End)
                std::snprintf(what, sizeof(what), "its end offset %llu lies outside bytes %zu to %zu", (unsigned long long)endOffset,
                              bodyStart, level.m_End);
            else
                std::snprintf(what, sizeof(what), "its name and %llu property bytes do not fit before its end offset %llu",
                              (unsigned long long)propLen, (unsigned long long)endOffset);
            return FailRecord(name, pos, what);
        }
        Record r;
        r.m_Name = std::string_view(reinterpret_cast<const char*>(m_pData + bodyStart), nameLen);
        r.m_nPropsBegin = uint32_t(bodyStart + nameLen);
        r.m_nPropsEnd = uint32_t(r.m_nPropsBegin + propLen);
        r.m_nNumProps = uint32_t(numProps);
        r.m_bScope = r.m_nPropsEnd < endOffset;
        if (!CheckBinaryProps(r))
            return FailRecord(r.m_Name, pos, "its property list is malformed or claims more bytes than it has");
        const int index = Append(r, level.m_nParent, level.m_nLastChild);
        const size_t childStart = r.m_nPropsEnd;
        pos = size_t(endOffset);
        if (childStart < endOffset)
        {
            if (stack.Count() > kMaxDepth)
                return Fail("records nested too deeply", childStart);
            stack.AddToTail(Level{size_t(endOffset), index, -1});
            pos = childStart;
        }
    }
    return true;
}

bool CFbxRecordTree::ParseAscii()
{
    const char* s = reinterpret_cast<const char*>(m_pData);
    const size_t n = m_nSize;
    struct Level
    {
        int m_nParent;
        int m_nLastChild;
    };
    CUtlVector<Level> stack;
    stack.AddToTail(Level{-1, -1});
    // A UTF-8 byte-order mark may lead the text.
    size_t p = n >= 3 && !std::memcmp(s, "\xEF\xBB\xBF", 3) ? 3 : 0;
    while (true)
    {
        while (p < n && (IsSpace(s[p]) || s[p] == ';'))
        {
            if (s[p] == ';')
                while (p < n && s[p] != '\n' && s[p] != '\r')
                    ++p;
            else
                ++p;
        }
        if (p >= n)
            break;
        if (s[p] == '}')
        {
            if (stack.Count() == 1)
                return Fail("unmatched '}'", p);
            stack.Remove(stack.Count() - 1);
            ++p;
            continue;
        }
        const size_t keyStart = p;
        while (p < n && IsKeyChar(s[p]))
            ++p;
        if (p == keyStart || p >= n || s[p] != ':')
            return Fail("expected a key", keyStart);
        Record r;
        r.m_Name = std::string_view(s + keyStart, p - keyStart);
        ++p;
        // Values: tokens separated by commas; a comma carries the list over line ends.
        while (p < n && (s[p] == ' ' || s[p] == '\t'))
            ++p;
        r.m_nPropsBegin = uint32_t(p);
        while (p < n && s[p] != '{' && s[p] != '}' && s[p] != '\n' && s[p] != '\r')
        {
            if (s[p] == '"')
            {
                ++p;
                while (p < n && s[p] != '"')
                    ++p;
                if (p >= n)
                    return Fail("unterminated string", r.m_nPropsBegin);
                ++p;
            }
            else if (s[p] == ',')
            {
                ++p;
                while (p < n && IsSpace(s[p]))
                    ++p;
            }
            else
            {
                ++p;
            }
        }
        size_t end = p;
        while (end > r.m_nPropsBegin && (s[end - 1] == ' ' || s[end - 1] == '\t'))
            --end;
        r.m_nPropsEnd = uint32_t(end);
        r.m_bScope = p < n && s[p] == '{';
        Level& level = stack.Tail();
        const int index = Append(r, level.m_nParent, level.m_nLastChild);
        if (p < n && s[p] == '{')
        {
            if (stack.Count() > kMaxDepth)
                return Fail("records nested too deeply", p);
            stack.AddToTail(Level{index, -1});
            ++p;
        }
    }
    if (stack.Count() != 1)
        return Fail("unclosed '{'", n);
    return true;
}

int CFbxRecordTree::FindChild(int rec, std::string_view name) const
{
    for (int c = FirstChild(rec); c >= 0; c = NextSibling(c))
        if (Name(c) == name)
            return c;
    return -1;
}

bool CFbxRecordTree::NextAsciiValue(uint32_t& pos, uint32_t end, FbxScanValue& out) const
{
    const char* s = reinterpret_cast<const char*>(m_pData);
    while (pos < end && (IsSpace(s[pos]) || s[pos] == ','))
        ++pos;
    if (pos >= end)
        return false;
    out = FbxScanValue();
    if (s[pos] == '"')
    {
        const uint32_t start = ++pos;
        while (pos < end && s[pos] != '"')
            ++pos;
        out.m_Type = 'S';
        out.m_Text = std::string_view(s + start, pos - start);
        if (pos < end)
            ++pos;
        return true;
    }
    const uint32_t start = pos;
    while (pos < end && s[pos] != ',' && !IsSpace(s[pos]))
        ++pos;
    out.m_Text = std::string_view(s + start, pos - start);
    const char c = s[start];
    if (c == '*')
    {
        out.m_Type = '*';
        out.m_Text.remove_prefix(1);
        out.m_Int = out.m_Text.empty() ? 0 : FbxScanValue{'N', out.m_Text}.AsInt();
    }
    else if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.')
    {
        out.m_Type = 'N';
    }
    else
    {
        out.m_Type = 'W';
    }
    return true;
}

bool CFbxRecordTree::GetProp(int rec, int index, FbxScanValue& out) const
{
    if (rec < 0 || rec >= m_Records.Count() || index < 0)
        return false;
    const Record& r = m_Records[rec];
    if (!m_bBinary)
    {
        uint32_t pos = r.m_nPropsBegin;
        for (int i = 0; i <= index; ++i)
            if (!NextAsciiValue(pos, r.m_nPropsEnd, out))
                return false;
        return true;
    }
    if (uint32_t(index) >= r.m_nNumProps)
        return false;
    // The layout was checked at parse time.
    size_t p = r.m_nPropsBegin;
    for (int i = 0;; ++i)
    {
        const char type = char(m_pData[p++]);
        const int scalar = ScalarSize(type);
        size_t len;
        if (scalar > 0)
            len = size_t(scalar);
        else if (type == 'S' || type == 'R')
            len = 4 + size_t(ReadU32(m_pData + p));
        else
            len = 12 + size_t(ReadU32(m_pData + p + 8));
        if (i < index)
        {
            p += len;
            continue;
        }
        out = FbxScanValue();
        out.m_Type = type;
        const uint8_t* d = m_pData + p;
        switch (type)
        {
        case 'Y': out.m_Int = ReadLE<int16_t>(d); break;
        case 'C': out.m_Int = d[0] != 0; break;
        case 'I': out.m_Int = ReadLE<int32_t>(d); break;
        case 'L': out.m_Int = ReadLE<int64_t>(d); break;
        case 'F': out.m_Double = ReadLE<float>(d); break;
        case 'D': out.m_Double = ReadLE<double>(d); break;
        case 'S':
        case 'R': out.m_Text = std::string_view(reinterpret_cast<const char*>(d + 4), ReadU32(d)); break;
        default:
            out.m_nCount = ReadU32(d);
            out.m_nEncoding = ReadU32(d + 4);
            out.m_nArrayBytes = ReadU32(d + 8);
            out.m_pArray = d + 12;
            break;
        }
        return true;
    }
}

namespace
{
template <class T, class S>
void ConvertRun(T* dst, const uint8_t* pRaw, size_t count, bool bInt)
{
    for (size_t i = 0; i < count; ++i)
    {
        const S v = ReadLE<S>(pRaw + i * sizeof(S));
        if constexpr (std::is_floating_point_v<S>)
            Store(dst[i], double(v), 0, false);
        else
            Store(dst[i], 0, int64_t(v), bInt);
    }
}

template <class T>
void ConvertElements(T* dst, const uint8_t* pRaw, size_t count, char type)
{
    // One loop per stored type: the switch stays out of the loop.
    switch (type)
    {
    case 'd': ConvertRun<T, double>(dst, pRaw, count, false); break;
    case 'f': ConvertRun<T, float>(dst, pRaw, count, false); break;
    case 'i': ConvertRun<T, int32_t>(dst, pRaw, count, true); break;
    case 'l': ConvertRun<T, int64_t>(dst, pRaw, count, true); break;
    default:
        for (size_t i = 0; i < count; ++i)
            Store(dst[i], 0, pRaw[i] != 0, true);
        break;
    }
}

template <class T>
bool SameType(char type)
{
    switch (type)
    {
    case 'd': return std::is_same_v<T, double>;
    case 'f': return std::is_same_v<T, float>;
    case 'i': return std::is_same_v<T, int>;
    case 'l': return std::is_same_v<T, int64_t>;
    default: return false;
    }
}

// Inflates a deflated array into out, which grows with what the stream really gives (never past
// the declared count): a stated count is not trusted with memory before the data backs it.
template <class T>
bool InflateArray(const FbxScanValue& v, CUtlVector<T>& out)
{
    const int elem = ArrayElementSize(v.m_Type);
    const size_t total = size_t(v.m_nCount);
    const bool bSame = SameType<T>(v.m_Type);
    z_stream z = {};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(v.m_pArray);
    z.avail_in = v.m_nArrayBytes;
    uint8_t chunk[1 << 16];
    size_t produced = 0; // elements
    size_t partial = 0;  // bytes of an element cut at a chunk's end
    int rc = Z_OK;
    // A first room of 64 MB, or of 32 times the compressed size, holds ordinary data at once.
    size_t room = std::min(total, std::max(size_t(v.m_nArrayBytes) * 32, size_t(64) << 20) / elem);
    out.SetCount(int(room));
    while (rc != Z_STREAM_END)
    {
        if (bSame)
        {
            if (produced == room)
            {
                if (room == total)
                {
                    // Full: only the stream's end may follow.
                    uint8_t extra;
                    z.next_out = &extra;
                    z.avail_out = 1;
                    rc = inflate(&z, Z_NO_FLUSH);
                    if (rc != Z_STREAM_END || z.avail_out != 1)
                        rc = Z_DATA_ERROR;
                    break;
                }
                room = std::min(total, room * 2);
                out.SetCount(int(room));
            }
            z.next_out = reinterpret_cast<Bytef*>(out.Base()) + produced * elem;
            z.avail_out = uInt((room - produced) * elem);
            const uInt before = z.avail_out;
            rc = inflate(&z, Z_NO_FLUSH);
            produced += (before - z.avail_out) / elem;
        }
        else
        {
            z.next_out = chunk + partial;
            z.avail_out = uInt(sizeof(chunk) - partial);
            const uInt before = z.avail_out;
            rc = inflate(&z, Z_NO_FLUSH);
            const size_t bytes = partial + (before - z.avail_out);
            const size_t n = bytes / elem;
            if (n > total - produced)
            {
                rc = Z_DATA_ERROR;
                break;
            }
            while (produced + n > room)
            {
                room = std::min(total, room * 2);
                out.SetCount(int(room));
            }
            ConvertElements(out.Base() + produced, chunk, n, v.m_Type);
            produced += n;
            partial = bytes - n * elem;
            if (partial)
                std::memmove(chunk, chunk + n * elem, partial);
        }
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)
        {
            rc = Z_DATA_ERROR; // the stream ended early
            break;
        }
    }
    const bool bOk = rc == Z_STREAM_END && produced == total && partial == 0;
    inflateEnd(&z);
    if (!bOk)
        out.RemoveAll();
    return bOk;
}
} // namespace

template <class T>
bool CFbxRecordTree::ReadArrayT(int rec, CUtlVector<T>& out) const
{
    out.RemoveAll();
    if (rec < 0 || rec >= m_Records.Count())
        return false;
    if (!m_bBinary)
    {
        const int a = FindChild(rec, "a");
        const Record& r = m_Records[a >= 0 ? a : rec];
        uint32_t pos = r.m_nPropsBegin;
        FbxScanValue v;
        while (NextAsciiValue(pos, r.m_nPropsEnd, v))
        {
            if (v.m_Type == '*')
                continue;
            if (v.m_Type != 'N')
                return false;
            T value;
            if constexpr (std::is_floating_point_v<T>)
                value = T(v.AsDouble());
            else
                value = SaturateInt<T>(v.AsInt());
            out.AddToTail(value);
        }
        return true;
    }
    FbxScanValue v;
    if (!GetProp(rec, 0, v))
        return false;
    const int elem = ArrayElementSize(v.m_Type);
    if (!elem || v.m_nCount > uint32_t(INT_MAX / 8))
        return false;
    if (v.m_nEncoding == 1)
        return InflateArray(v, out);
    // Raw: the parse checked that the bytes are there.
    out.SetCount(int(v.m_nCount));
    if (SameType<T>(v.m_Type))
    {
        if (v.m_nCount)
            std::memcpy(out.Base(), v.m_pArray, size_t(v.m_nCount) * elem);
    }
    else
    {
        ConvertElements(out.Base(), v.m_pArray, v.m_nCount, v.m_Type);
    }
    return true;
}

bool CFbxRecordTree::ReadArray(int rec, CUtlVector<double>& out) const { return ReadArrayT(rec, out); }
bool CFbxRecordTree::ReadArray(int rec, CUtlVector<int>& out) const { return ReadArrayT(rec, out); }
bool CFbxRecordTree::ReadArray(int rec, CUtlVector<int64_t>& out) const { return ReadArrayT(rec, out); }
bool CFbxRecordTree::ReadArray(int rec, CUtlVector<float>& out) const { return ReadArrayT(rec, out); }

// ---------------------------------------------------------------------------------------------
// Names, modes and settings of objects.

namespace
{
// Mode names as files write them, and the values they stand for.
struct NamedValue
{
    const char* m_pName;
    int m_nValue;
};
// "Index" is the older name of the index-to-direct reference.
const NamedValue kMappingNames[] = {{"ByVertice", 1}, {"ByVertex", 1}, {"ByControlPoint", 1}, {"ByPolygonVertex", 2},
                                    {"ByPolygon", 3},  {"ByEdge", 4},   {"AllSame", 5}};
const NamedValue kReferenceNames[] = {{"Direct", 0}, {"Index", 2}, {"IndexToDirect", 2}};
const NamedValue kLinkModeNames[] = {{"Normalize", 0}, {"Additive", 1}, {"Total1", 2}, {"TotalOne", 2}};

template <size_t N>
int ValueOfName(std::string_view s, const NamedValue (&names)[N])
{
    for (const NamedValue& n : names)
        if (s == n.m_pName)
            return n.m_nValue;
    return 0;
}
} // namespace

int FbxScanMappingMode(std::string_view name) { return ValueOfName(name, kMappingNames); }
int FbxScanReferenceMode(std::string_view name) { return ValueOfName(name, kReferenceNames); }

int FbxScanLinkMode(const FbxScanValue& mode)
{
    const int m = mode.m_Type == 'S' || mode.m_Type == 'W' ? ValueOfName(mode.m_Text, kLinkModeNames) : SaturateInt<int>(mode.AsInt());
    return m >= 0 && m <= 2 ? m : 0;
}

CUtlString FbxScanString(std::string_view s)
{
    CUtlString out;
    out.SetLength(int(s.size()));
    char* p = out.GetForModify();
    if (!s.empty())
        std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return out;
}

void FbxScanGlobalSettings(const CFbxRecordTree& tree, int rec, int& timeMode, double& customFrameRate)
{
    const int props = tree.FindChild(rec, "Properties70");
    for (int p = tree.FirstChild(props); props >= 0 && p >= 0; p = tree.NextSibling(p))
    {
        FbxScanValue name, value;
        if (tree.Name(p) != "P" || !tree.GetProp(p, 0, name) || !tree.GetProp(p, 4, value))
            continue;
        if (name.m_Text == "TimeMode")
            timeMode = SaturateInt<int>(value.AsInt());
        else if (name.m_Text == "CustomFrameRate")
            customFrameRate = value.AsDouble();
    }
}
