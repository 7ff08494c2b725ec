/*
 * Turns the bytes of an FBX file, binary or text, into a flat list of records linked as a tree,
 * then reads single values and whole arrays from it on request. Parse walks the layout once and
 * keeps only offsets and views into the caller's buffer, so that buffer must outlive every read.
 * Later readers repeat few checks and rely on that walk. Arrays are sized first, charged to a
 * decoding budget where asked, then converted into slots the caller describes. Refusals and counts
 * of non-finite values gather in shared notes, guarded by a lock and atomics because const reads
 * may run side by side.
 */
#include "importers/fbx/layer/fbxrecordscan.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "foundation/strtools.h"
#include "platform/corert/dbg.h"

namespace
{
// The literal's closing zero is not part of the signature, so comparisons use sizeof minus one, 20
// characters.
const char kBinaryMagic[] = "Kaydara FBX Binary  ";
// The version fills the last four of these bytes, at offset 23, and the first record starts right
// after them at 27.
constexpr size_t kBinaryHeader = 27;
// Deflate cannot expand data by more than about 1032 to 1: a stated size beyond that is a lie.
constexpr uint64_t kMaxInflateRatio = 1032;
// Text values are read as doubles: what the size limit counts them at.
constexpr uint64_t kAsciiValueBytes = sizeof(double);

// Put together byte by byte, so p may have any alignment and the host's byte order does not
// matter.
uint32_t ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t ReadU64(const uint8_t* p)
{
    return uint64_t(ReadU32(p)) | uint64_t(ReadU32(p + 4)) << 32;
}

// The copy lets p have any alignment, which a cast pointer would not. The bytes are taken in the
// host's order, so the result is right only on a little-endian host.
template <class T>
T ReadLE(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// Doubles as the test for an array type: 0 means the letter names no array.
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

// Returns -1 for strings, raw data, arrays and unknown letters, whose size must be read from the
// bytes that follow. Callers therefore test for a result above 0.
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

// Casting a double that does not fit an integer type is undefined, so the bounds are tested before
// the cast. A NaN gives 0, and fractions are cut: 2.9 becomes 2.
template <class T>
T Saturate(double v)
{
    if (!(v == v))
        return 0;
    if (v <= double(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    // For int64_t the maximum rounds up to 2^63 as a double. The test must include equality, or
    // 2^63 itself would reach the cast and not fit.
    if (v >= double(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return T(v);
}

// Clamps instead of wrapping: 3000000000 read as int becomes 2147483647, not a negative number.
template <class T>
T SaturateInt(int64_t v)
{
    if (v < int64_t(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (v > int64_t(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return T(v);
}

// The view need not end in a zero, so the lengths are compared first and the comparison is then
// bounded by that length.
bool EqualsNoCase(std::string_view a, const char* b)
{
    return a.size() == std::strlen(b) && !K_CompareStringsNoCaseN(a.data(), b, int(a.size()));
}

// A number as text files write it: what from_chars reads (with the nan and inf words), after an
// optional '+', and the "1.#INF", "-1.#IND", "1.#QNAN" forms some writers print for values that
// are no numbers. Text beyond the double range reads as an infinity, or as 0 when too small.
// False for text that is no number.
bool ParseNumber(std::string_view text, double& out)
{
    const char* b = text.data();
    const char* const e = b + text.size();
    // from_chars accepts a leading minus but no plus.
    if (b != e && *b == '+')
        ++b;
    double v = 0;
    const auto r = std::from_chars(b, e, v);
    // Nothing was consumed: the text is empty or starts with something that is no number.
    if (r.ptr == b)
        return false;
    // At least one character was consumed, so b can be read here.
    const bool bNegative = *b == '-';
    if (r.ec == std::errc::result_out_of_range)
    {
        // from_chars leaves v unchanged when the value is out of range, so the sign of the
        // exponent tells which way it went: "1e999" becomes infinity, "1e-999" becomes 0.
        const std::string_view digits(b, size_t(r.ptr - b));
        const size_t exponent = digits.find_first_of("eE");
        const bool bTiny = exponent != std::string_view::npos && exponent + 1 < digits.size() && digits[exponent + 1] == '-';
        v = bTiny ? 0.0 : HUGE_VAL;
        if (bNegative)
            v = -v;
    }
    else if (r.ec != std::errc())
    {
        return false;
    }
    // For "1.#INF" the number reader takes "1." and stops at the '#'. Any other leftover, as in
    // "12abc", makes the text no number.
    if (r.ptr != e)
    {
        std::string_view word(r.ptr, size_t(e - r.ptr));
        if (word[0] != '#')
            return false;
        word.remove_prefix(1);
        // Some forms are padded with digits to a fixed precision: "1.#INF00" is cut back to "INF"
        // before the comparison.
        while (!word.empty() && word.back() >= '0' && word.back() <= '9')
            word.remove_suffix(1);
        if (EqualsNoCase(word, "INF"))
            v = bNegative ? -HUGE_VAL : HUGE_VAL;
        else if (EqualsNoCase(word, "IND") || EqualsNoCase(word, "QNAN") || EqualsNoCase(word, "SNAN"))
            v = std::numeric_limits<double>::quiet_NaN();
        else
            return false;
    }
    out = v;
    return true;
}

// The whole text must be an integer within 64 bits. On false, out may still have been written:
// "1.5" stores 1 before the leftover is noticed, so callers must ignore it then.
bool ParseInteger(std::string_view text, int64_t& out)
{
    const char* b = text.data();
    const char* const e = b + text.size();
    const auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e;
}

// One value of a file as the type that keeps it; values that are no finite numbers there are 0 and
// counted.
template <class T, class S>
T Convert(S v, size_t& nonFinite)
{
    if constexpr (std::is_floating_point_v<S>)
    {
        // Caught before any conversion, so that a NaN or infinity is counted as well as replaced.
        // Saturate alone would turn it into a number without a trace.
        if (!std::isfinite(v))
        {
            ++nonFinite;
            return T(0);
        }
        if constexpr (std::is_floating_point_v<T>)
        {
            // Narrowed, the rounded value decides: a double a little past the largest float still
            // rounds to it.
            const T t = T(v);
            if constexpr (sizeof(T) < sizeof(S))
            {
                // Reached by a finite double beyond the float range, such as 1e300, which turns
                // infinite only when narrowed.
                if (!std::isfinite(t))
                {
                    ++nonFinite;
                    return T(0);
                }
            }
            return t;
        }
        else
        {
            return Saturate<T>(double(v));
        }
    }
    else if constexpr (std::is_floating_point_v<T>)
    {
        // Large integers may round here: 16777217 kept as a float becomes 16777216.
        return T(v);
    }
    else
    {
        return SaturateInt<T>(int64_t(v));
    }
}

// Does for values copied in bulk what Convert does one at a time. Integer types have no such
// values, so for them the loop is compiled out and the count is 0.
template <class T>
size_t ZeroNonFinite(T* p, size_t n)
{
    size_t count = 0;
    if constexpr (std::is_floating_point_v<T>)
    {
        for (size_t i = 0; i < n; ++i)
        {
            if (!std::isfinite(p[i]))
            {
                p[i] = 0;
                ++count;
            }
        }
    }
    return count;
}

// Tells whether stored bytes can be copied as they are. The one-byte types never match, so they
// always go through the conversion to 0 or 1.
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

// Puts values into slots in order; values past the slots' count are dropped.
template <class T>
class CSlotWriter
{
public:
    explicit CSlotWriter(const FbxArraySlots<T>& slots) : m_Slots(slots), m_pSlot(reinterpret_cast<uint8_t*>(slots.m_pFirst)) {}

    // One value after another in memory: the whole array can be written in one piece.
    bool Contiguous() const { return m_Slots.m_nGroup == 1 && m_Slots.m_nZeros == 0 && m_Slots.m_nStride == sizeof(T); }
    // Counts dropped values too, so it can pass the number of slots. That is how a reader notices
    // that a text holds more values than it states.
    size_t Seen() const { return m_nSeen; }
    // The count seen may exceed the slots, so the subtraction is guarded against wrapping.
    size_t Room() const { return m_nSeen < m_Slots.m_nValues ? m_Slots.m_nValues - m_nSeen : 0; }
    // Counts n values that the caller wrote itself into contiguous slots from the current one.
    void Skip(size_t n)
    {
        // The place within the group needs no update: contiguous slots have groups of one, so it
        // stays 0.
        m_nSeen += n;
        m_pSlot += n * sizeof(T);
    }

    // Fills one group, writes its zeros, then steps by the stride in bytes. With doubles, a group
    // of 3, one zero and a stride of 32, the first three values go to bytes 0, 8 and 16, a 0 to
    // byte 24, and the fourth value to byte 32. A group that is cut short gets no zeros.
    void Put(T v)
    {
        if (m_nSeen++ >= m_Slots.m_nValues)
            return;
        T* p = reinterpret_cast<T*>(m_pSlot);
        p[m_nPlace] = v;
        if (++m_nPlace == m_Slots.m_nGroup)
        {
            for (int z = 0; z < m_Slots.m_nZeros; ++z)
                p[m_Slots.m_nGroup + z] = T(0);
            m_nPlace = 0;
            m_pSlot += m_Slots.m_nStride;
        }
    }

    // n stored values of type S at p.
    template <class S>
    void PutStored(const uint8_t* p, size_t n, size_t& nonFinite)
    {
        // Taken once before the loops, because Put changes the room left as it goes.
        const size_t keep = std::min(n, Room());
        if (Contiguous())
        {
            T* dst = m_Slots.m_pFirst + m_nSeen;
            for (size_t i = 0; i < keep; ++i)
                dst[i] = Convert<T>(ReadLE<S>(p + i * sizeof(S)), nonFinite);
            // All n values count as seen, but the slot pointer moves only over those written.
            m_nSeen += n;
            m_pSlot += keep * sizeof(T);
            return;
        }
        for (size_t i = 0; i < keep; ++i)
            Put(Convert<T>(ReadLE<S>(p + i * sizeof(S)), nonFinite));
        // Put has counted the kept values already, so only the dropped ones are added.
        m_nSeen += n - keep;
    }

    void PutStored(char type, const uint8_t* p, size_t n, size_t& nonFinite)
    {
        // One loop per stored type: the switch stays out of the loop.
        switch (type)
        {
        case 'd': PutStored<double>(p, n, nonFinite); break;
        case 'f': PutStored<float>(p, n, nonFinite); break;
        case 'i': PutStored<int32_t>(p, n, nonFinite); break;
        case 'l': PutStored<int64_t>(p, n, nonFinite); break;
        default:
        {
            // Here stand the one-byte types, whose values are truth values: any byte other than 0
            // is kept as 1.
            const size_t keep = std::min(n, Room());
            for (size_t i = 0; i < keep; ++i)
                Put(T(p[i] != 0));
            m_nSeen += n - keep;
            break;
        }
        }
    }

private:
    // Held by reference, so the slot description must outlive the writer.
    const FbxArraySlots<T>& m_Slots;
    uint8_t* m_pSlot;
    // Position within the current group, from 0 to one less than the group's size.
    int m_nPlace = 0;
    size_t m_nSeen = 0;
};

// A deflate stream read piece by piece.
class CInflater
{
public:
    // zlib takes a non-const input pointer but only reads through it. The zeroed stream structure
    // selects zlib's default allocators. The data is not copied, so it must stay in place while
    // the object reads.
    CInflater(const uint8_t* pData, uint32_t size)
    {
        m_Z.next_in = const_cast<Bytef*>(pData);
        m_Z.avail_in = size;
        m_bInit = inflateInit(&m_Z) == Z_OK;
        // After a failed start this is not Z_OK, so Read delivers nothing and the caller refuses
        // the array as it would damaged data.
        m_nRc = m_bInit ? Z_OK : Z_STREAM_ERROR;
    }
    ~CInflater()
    {
        if (m_bInit)
            inflateEnd(&m_Z);
    }
    // A copy would end the same zlib state twice.
    CInflater(const CInflater&) = delete;
    CInflater& operator=(const CInflater&) = delete;

    // Up to max bytes; fewer only where the stream ends or is damaged.
    size_t Read(uint8_t* pOut, size_t max)
    {
        size_t got = 0;
        while (got < max && m_nRc == Z_OK)
        {
            m_Z.next_out = pOut + got;
            // zlib counts output in a 32-bit type, so a larger request is served in steps of at
            // most 1 GiB by the surrounding loop.
            m_Z.avail_out = uInt(std::min<size_t>(max - got, size_t(1) << 30));
            const uInt before = m_Z.avail_out;
            m_nRc = inflate(&m_Z, Z_NO_FLUSH);
            got += before - m_Z.avail_out;
            // Input used up before the stream's end: it was cut.
            if (m_nRc == Z_BUF_ERROR)
                m_nRc = Z_DATA_ERROR;
        }
        return got;
    }
    // After the last expected byte: only the stream's end may follow.
    bool EndsHere()
    {
        // Asking for one more byte makes zlib run on to the end of the stream, where it also
        // compares the checksum. Data that is cut or altered near its tail is noticed only by this
        // step.
        uint8_t extra;
        return Read(&extra, 1) == 0 && m_nRc == Z_STREAM_END;
    }

private:
    z_stream m_Z = {};
    bool m_bInit = false;
    int m_nRc;
};
} // namespace

// Text is tried as an integer first, since a double holds whole numbers exactly only up to 2^53:
// "9007199254740993" would lose its last digit. Text such as "2.7", or an integer too large for 64
// bits, goes through the double and is cut or clamped.
int64_t FbxScanValue::AsInt() const
{
    switch (m_Type)
    {
    case 'D':
    case 'F': return Saturate<int64_t>(m_Double);
    case 'N':
    {
        int64_t v = 0;
        if (ParseInteger(m_Text, v))
            return v;
        return Saturate<int64_t>(AsDouble());
    }
    case 'W': return Saturate<int64_t>(AsDouble());
    default: return m_Int;
    }
}

// Bare words are tried too, since "nan" and "inf" begin with a letter and arrive as 'W'. A word
// that is no number gives 0.
double FbxScanValue::AsDouble() const
{
    switch (m_Type)
    {
    case 'D':
    case 'F': return m_Double;
    case 'N':
    case 'W':
    {
        double v = 0;
        if (ParseNumber(m_Text, v))
            return v;
        // What leads the token, when it is a number at all.
        if (m_Type == 'N')
            std::from_chars(m_Text.data(), m_Text.data() + m_Text.size(), v);
        return v;
    }
    default: return double(m_Int);
    }
}

// Binary files put the name first, then a zero byte, a byte of value 1 and the class; text files
// write "Model::Cube". Both give "Cube". Only the first "::" separates, so "Model::a::b" keeps
// "a::b". The result is a view into the given text.
std::string_view FbxScanObjectName(std::string_view text)
{
    // The length is given because the separator starts with a zero byte, which would otherwise end
    // the literal at once.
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
    // The size is tested first, which keeps both the comparison and the version read at byte 23
    // inside the data. The mask on the version keeps the result from turning negative as an int.
    bBinary = size >= kBinaryHeader && !std::memcmp(pData, kBinaryMagic, sizeof(kBinaryMagic) - 1);
    if (bBinary)
        return int(ReadU32(pData + 23) & 0x7fffffff);
    // ASCII: the first "FBXVersion:" within the header extension.
    const std::string_view text(reinterpret_cast<const char*>(pData), size < 65536 ? size : 65536);
    const size_t at = text.find("FBXVersion:");
    if (at == std::string_view::npos)
        return 0;
    // Skips the 11 characters of the key itself.
    size_t p = at + 11;
    while (p < text.size() && IsSpace(text[p]))
        ++p;
    int v = 0;
    // Without digits here v stays 0, the same answer as for a text with no version.
    std::from_chars(text.data() + p, text.data() + text.size(), v);
    return v;
}

// Always returns false, so a parse step can report and leave in one statement.
bool CFbxRecordTree::Fail(const char* pMessage, size_t offset)
{
    char buf[160];
    std::snprintf(buf, sizeof(buf), "%s at byte %zu", pMessage, offset);
    m_Error.Set(buf);
    return false;
}

namespace
{
// A name from the file, shown printable on one line.
CUtlString RecordText(std::string_view name, size_t offset)
{
    // Room for 64 characters and the closing zero; longer names are cut. Control bytes, quotes and
    // bytes beyond ASCII become '?', so a name cannot break the message apart.
    char shown[65];
    size_t n = 0;
    for (; n < name.size() && n < 64; ++n)
        shown[n] = name[n] >= 0x20 && name[n] < 0x7f && name[n] != '"' ? name[n] : '?';
    shown[n] = '\0';
    char buf[128];
    std::snprintf(buf, sizeof(buf), "record \"%s\" at byte %zu", shown, offset);
    return CUtlString(buf);
}
} // namespace

CUtlString CFbxRecordTree::TextTooLong(uint64_t value, uint64_t bytes)
{
    char buf[160];
    std::snprintf(buf, sizeof(buf), "its value %llu holds %llu bytes of text, more than the %llu a string can hold",
                  (unsigned long long)value, (unsigned long long)bytes, (unsigned long long)kMaxTextBytes);
    return CUtlString(buf);
}

// Takes the name and offset rather than an index, because a refused record is often not yet in the
// list. Returns false like Fail.
bool CFbxRecordTree::FailRecord(std::string_view name, size_t offset, const char* pWhat)
{
    char buf[400];
    std::snprintf(buf, sizeof(buf), "%s: %s", RecordText(name, offset).Get(), pWhat);
    m_Error.Set(buf);
    return false;
}

CUtlString CFbxRecordTree::DescribeRecord(int rec) const
{
    if (rec < 0 || rec >= m_Records.Count())
        return CUtlString("no record");
    return RecordText(m_Records[rec].m_Name, m_Records[rec].m_nOffset);
}

// Resets the tree and its notes, so one object can parse several files in turn. On false the tree
// may hold the records read so far, and m_Error tells why it stopped.
bool CFbxRecordTree::Parse(const uint8_t* pData, size_t size)
{
    m_pData = pData;
    m_nSize = size;
    m_Records.RemoveAll();
    m_nFirstTop = -1;
    m_Error.Set("");
    m_Notes.Reset();
    // Records keep their offsets in 32 bits, so a file whose offsets would not fit is turned away
    // before anything is narrowed.
    if (!pData || size > UINT32_MAX)
        return Fail("file too large", 0);
    m_nVersion = PeekVersion(pData, size, m_bBinary);
    if (!(m_bBinary ? ParseBinary() : ParseAscii()))
        return false;
    // Any text may become a string, which holds less than 2 GiB: only in a larger file can a value
    // hold more, and only records whose values take more together are walked again.
    for (int rec = 0; size > kMaxTextBytes && rec < m_Records.Count(); ++rec)
    {
        const Record& r = m_Records[rec];
        // No single text can be longer than the range holding all the record's values, so a
        // shorter range needs no walk.
        if (r.m_nPropsEnd - r.m_nPropsBegin > kMaxTextBytes && !CheckTextLengths(r))
            return false;
    }
    return true;
}

// Walks every property of a record and proves that its type is known and its bytes lie inside the
// record. GetProp and CheckTextLengths step through the same bytes with no bounds tests of their
// own, so a type accepted here must be stepped over the same way there.
bool CFbxRecordTree::CheckBinaryProps(const Record& r, const char*& pWhy) const
{
    // Set in advance as the reason for most of the exits; it means something only when the result
    // is false.
    pWhy = "its property list is malformed or claims more bytes than it has";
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
            // p never passes end, so the subtraction cannot wrap, while adding a large length to p
            // first could.
            if (end - p < size_t(scalar))
                return false;
            p += scalar;
        }
        else if (type == 'S' || type == 'R')
        {
            // The first test must come first: the length itself can be read only if its four bytes
            // are there.
            if (end - p < 4 || end - p - 4 < ReadU32(m_pData + p))
                return false;
            p += 4 + size_t(ReadU32(m_pData + p));
        }
        else if (ArrayElementSize(type))
        {
            if (end - p < 12)
                return false;
            // An array starts with three 32-bit numbers: how many values, how they are encoded (0
            // raw, 1 deflated) and how many bytes follow.
            const uint32_t count = ReadU32(m_pData + p), encoding = ReadU32(m_pData + p + 4), bytes = ReadU32(m_pData + p + 8);
            p += 12;
            if (end - p < bytes || encoding > 1)
                return false;
            const uint64_t want = uint64_t(count) * ArrayElementSize(type);
            // Raw data must match the stated count exactly. Deflated data only has to be able to
            // reach it: 100 bytes may state at most 100 * 1032 + 64 = 103264 decoded bytes.
            if (encoding == 0 ? want != bytes : want > uint64_t(bytes) * kMaxInflateRatio + 64)
                return false;
            // Checked apart from the ratio, since a large deflated block can pass that test and
            // still decode to too much.
            if (want > kMaxArrayBytes)
            {
                pWhy = "its array decodes to more bytes than an array may hold";
                return false;
            }
            p += bytes;
        }
        else
        {
            return false;
        }
    }
    return true;
}

// Links a record behind its siblings without searching: lastChild is the caller's cursor for the
// level and moves to the new index. Both parsers append a parent before its children, so indices
// follow file order, which RefuseArray and NoteNonFinite need to find the earliest record.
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

// Binary records must nest: every record ends within its parent and after its own properties, a
// zero end offset marks only the all-zero null record that closes a list (at the list's end when
// the list is nested), and the top-level list is closed by one before the file ends. A file cut
// anywhere, even between two records, is refused: what it would convert to is not the scene.
bool CFbxRecordTree::ParseBinary()
{
    // From version 7500 on, the three numbers of a record header are 64 bits wide: 3 * 8 + 1 = 25
    // bytes with the name length, against 3 * 4 + 1 = 13 before.
    const bool bWide = m_nVersion >= 7500;
    const size_t header = bWide ? 25 : 13;
    struct Level
    {
        // Offset just past the level's last byte; a record inside may not reach beyond it.
        size_t m_End;
        int m_nParent;
        int m_nLastChild;
    };
    CUtlVector<Level> stack;
    // The top level has no parent and may run to the end of the file.
    stack.AddToTail(Level{m_nSize, -1, -1});
    size_t pos = kBinaryHeader;
    while (true)
    {
        // This reference is invalid once the stack grows or shrinks, so it must not be used after
        // the calls that do either.
        Level& level = stack.Tail();
        const bool bTop = stack.Count() == 1;
        if (pos == level.m_End && !bTop)
        {
            // A nested list that runs to its parent's end without a closing null record ends there.
            stack.Remove(stack.Count() - 1);
            continue;
        }
        // pos never passes the end of its level, so this difference cannot wrap. The same holds
        // for the room tested for the name below.
        if (level.m_End - pos < header)
        {
            if (bTop)
                return Fail("the file ends before the null record that closes its top-level records", pos);
            const Record& parent = m_Records[level.m_nParent];
            char what[96];
            std::snprintf(what, sizeof(what), "its nested list ends inside a record header at byte %zu", pos);
            return FailRecord(parent.m_Name, parent.m_nOffset, what);
        }
        const uint8_t* h = m_pData + pos;
        const uint64_t endOffset = bWide ? ReadU64(h) : ReadU32(h);
        const uint64_t numProps = bWide ? ReadU64(h + 8) : ReadU32(h + 4);
        const uint64_t propLen = bWide ? ReadU64(h + 16) : ReadU32(h + 8);
        const uint8_t nameLen = h[header - 1];
        const size_t bodyStart = pos + header;
        // Wanted for messages before the record itself is checked, so a name that would run out of
        // the level is shown as "?".
        const std::string_view name = level.m_End - bodyStart >= nameLen
                                          ? std::string_view(reinterpret_cast<const char*>(m_pData + bodyStart), nameLen)
                                          : std::string_view("?");
        if (endOffset == 0)
        {
            if (numProps || propLen || nameLen)
                return FailRecord(name, pos, "its end offset is 0, which only the null record that closes a list may have");
            // The top-level null record ends the records; a footer follows.
            if (bTop)
                break;
            if (bodyStart != level.m_End)
            {
                const Record& parent = m_Records[level.m_nParent];
                char what[128];
                std::snprintf(what, sizeof(what), "a null record at byte %zu closes its nested list before its end at byte %zu",
                              pos, level.m_End);
                return FailRecord(parent.m_Name, parent.m_nOffset, what);
            }
            stack.Remove(stack.Count() - 1);
            pos = bodyStart;
            continue;
        }
        // The order matters: each test ensures that the next subtraction does not wrap. A property
        // takes at least its type byte, so there cannot be more properties than property bytes.
        // Past this point all offsets lie within the file and fit the 32-bit fields.
        if (endOffset < bodyStart || endOffset > level.m_End || endOffset - bodyStart < nameLen ||
            endOffset - bodyStart - nameLen < propLen || numProps > propLen)
        {
            char what[160];
            if (endOffset < bodyStart || endOffset > level.m_End)
                std::snprintf(what, sizeof(what), "its end offset %llu lies outside bytes %zu to %zu", (unsigned long long)endOffset,
                              bodyStart, level.m_End);
            else
                std::snprintf(what, sizeof(what), "its name and %llu property bytes do not fit before its end offset %llu",
                              (unsigned long long)propLen, (unsigned long long)endOffset);
            return FailRecord(name, pos, what);
        }
        // The bottom level counts too, so records at the top see a count of 1.
        if (stack.Count() > kMaxDepth)
            return FailRecord(name, pos, "records nest too deeply");
        Record r;
        r.m_Name = name;
        r.m_nOffset = uint32_t(pos);
        r.m_nPropsBegin = uint32_t(bodyStart + nameLen);
        r.m_nPropsEnd = uint32_t(r.m_nPropsBegin + propLen);
        r.m_nNumProps = uint32_t(numProps);
        // Bytes left between the properties and the record's end are its nested list; with none
        // left the record is a leaf.
        r.m_bScope = r.m_nPropsEnd < endOffset;
        const char* pWhy = nullptr;
        // Done before Append, so no record with unchecked properties enters the tree.
        if (!CheckBinaryProps(r, pWhy))
            return FailRecord(r.m_Name, pos, pWhy);
        const int index = Append(r, level.m_nParent, level.m_nLastChild);
        pos = size_t(endOffset);
        if (r.m_bScope)
        {
            stack.AddToTail(Level{size_t(endOffset), index, -1});
            // Instead of stepping over the record, go on with the first byte of its nested list.
            pos = r.m_nPropsEnd;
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
    // The bottom entry stands for the file itself and is never removed, so a count of 1 at the end
    // means that every brace was closed.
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
        // The colon must follow the key at once, without blanks.
        if (p == keyStart || p >= n || s[p] != ':')
            return Fail("expected a key", keyStart);
        Record r;
        r.m_Name = std::string_view(s + keyStart, p - keyStart);
        r.m_nOffset = uint32_t(keyStart);
        if (stack.Count() > kMaxDepth)
            return FailRecord(r.m_Name, keyStart, "records nest too deeply");
        ++p;
        // Values: tokens separated by commas; a comma carries the list over line ends.
        while (p < n && (s[p] == ' ' || s[p] == '\t'))
            ++p;
        r.m_nPropsBegin = uint32_t(p);
        uint64_t commas = 0;
        // Ends at a brace or a line end outside quotes. A '}' is left in place for the next turn
        // of the outer loop, which closes the parent.
        while (p < n && s[p] != '{' && s[p] != '}' && s[p] != '\n' && s[p] != '\r')
        {
            if (s[p] == '"')
            {
                ++p;
                // Braces, commas and line ends inside quotes belong to the text. There is no
                // escape for a quote: the next one closes the string.
                while (p < n && s[p] != '"')
                    ++p;
                if (p >= n)
                    return Fail("unterminated string", r.m_nPropsBegin);
                ++p;
            }
            else if (s[p] == ',')
            {
                ++commas;
                ++p;
                while (p < n && IsSpace(s[p]))
                    ++p;
            }
            else
            {
                ++p;
            }
        }
        // Counts one value more than there are commas outside quotes, at eight bytes each.
        if ((commas + 1) * kAsciiValueBytes > kMaxArrayBytes)
            return FailRecord(r.m_Name, keyStart, "its values take more bytes than an array may hold");
        size_t end = p;
        // Drops trailing blanks, so that the record's range ends with its last value.
        while (end > r.m_nPropsBegin && (s[end - 1] == ' ' || s[end - 1] == '\t'))
            --end;
        r.m_nPropsEnd = uint32_t(end);
        r.m_bScope = p < n && s[p] == '{';
        // Append moves this level's cursor through the reference, so it has to run before the
        // nested level is pushed.
        Level& level = stack.Tail();
        const int index = Append(r, level.m_nParent, level.m_nLastChild);
        if (r.m_bScope)
        {
            stack.AddToTail(Level{index, -1});
            ++p;
        }
    }
    if (stack.Count() != 1)
        return Fail("unclosed '{'", n);
    return true;
}

// Finds the value whose text is too long for a string and refuses the record, naming that value's
// position counted from 0.
bool CFbxRecordTree::CheckTextLengths(const Record& r)
{
    // The layout was checked: only the lengths of text are read.
    size_t p = r.m_nPropsBegin;
    if (m_bBinary)
    {
        for (uint32_t i = 0; i < r.m_nNumProps; ++i)
        {
            const char type = char(m_pData[p++]);
            const int scalar = ScalarSize(type);
            if (scalar > 0)
            {
                p += scalar;
            }
            else if (type == 'S' || type == 'R')
            {
                const uint32_t length = ReadU32(m_pData + p);
                if (length > kMaxTextBytes)
                    return FailRecord(r.m_Name, r.m_nOffset, TextTooLong(i, length).Get());
                p += 4 + size_t(length);
            }
            else
            {
                // The other types are arrays: twelve header bytes, whose last four give the number
                // of data bytes to step over.
                p += 12 + size_t(ReadU32(m_pData + p + 8));
            }
        }
        return true;
    }
    // Text values: separated by commas outside quotes.
    const char* s = reinterpret_cast<const char*>(m_pData);
    uint64_t value = 0;
    bool bQuoted = false;
    // Runs up to and including the end of the range, because the last value has no comma after it
    // and would otherwise go unmeasured.
    for (size_t start = p; p <= r.m_nPropsEnd; ++p)
    {
        if (p < r.m_nPropsEnd && s[p] == '"')
            bQuoted = !bQuoted;
        if (p < r.m_nPropsEnd && (s[p] != ',' || bQuoted))
            continue;
        // The length of a quoted value includes its quotes here.
        if (p - start > kMaxTextBytes)
            return FailRecord(r.m_Name, r.m_nOffset, TextTooLong(value, p - start).Get());
        ++value;
        for (start = p + 1; start < r.m_nPropsEnd && IsSpace(s[start]);)
            ++start;
    }
    return true;
}

// Walks the children in file order, so the first of several with the same name is found. Returns
// -1 when there is none.
int CFbxRecordTree::FindChild(int rec, std::string_view name) const
{
    for (int c = FirstChild(rec); c >= 0; c = NextSibling(c))
        if (Name(c) == name)
            return c;
    return -1;
}

// Reads the next value and leaves pos behind it, so repeated calls walk a list in one pass. Commas
// and blanks separate alike, so empty places vanish: "1,,2" gives two values. The text in out is a
// view into the file.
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
        // The view leaves the quotes out, so "" gives an empty string and still counts as a value.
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
        // The count in front of an array: "*24" gives m_Int 24 and the text "24". A lone '*'
        // counts as 0.
        out.m_Int = out.m_Text.empty() ? 0 : FbxScanValue{'N', out.m_Text}.AsInt();
    }
    else if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.')
    {
        out.m_Type = 'N';
    }
    else
    {
        // A word not in quotes. "nan" and "inf" land here as well, and the number readers still
        // understand them.
        out.m_Type = 'W';
    }
    return true;
}

// Starts at the record's first property on every call, so reading a long list by index takes
// quadratic time; the array readers walk it once instead. For text files out may be overwritten
// even when the result is false.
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
    // Needs no end condition, since the index was just compared with the number of properties.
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
            // The array is only described, not decoded: the pointer leads into the file's bytes,
            // and the readers below inflate or convert them.
            out.m_nCount = ReadU32(d);
            out.m_nEncoding = ReadU32(d + 4);
            out.m_nArrayBytes = ReadU32(d + 8);
            out.m_pArray = d + 12;
            break;
        }
        return true;
    }
}

// ---------------------------------------------------------------------------------------------
// Arrays.

void CFbxRecordTree::ArrayNotes::Reset()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_nErrorRecord = -1;
    m_Error.Set("");
    m_nNonFinite = 0;
    m_nFirstNonFinite = -1;
    m_nDecoded = 0;
    m_bOverBudget = false;
}

// Grows with the file: a fixed allowance plus a share for each byte. Small files stay bounded,
// while large ones may hold proportionally more.
uint64_t CFbxRecordTree::DecodedBudget() const
{
    return kMaxDecodedBytes + kDecodedBytesPerFileByte * uint64_t(m_nSize);
}

// Reserves bytes before any memory is taken for them. Nothing here gives a charge back, so an
// array that is refused later, or read twice with charging, still counts each time.
bool CFbxRecordTree::ChargeDecoded(int rec, uint64_t bytes) const
{
    const uint64_t budget = DecodedBudget();
    uint64_t total = m_Notes.m_nDecoded.load();
    do
    {
        if (m_Notes.m_bOverBudget)
            return false;
        // Compares with what is left, since adding first could overflow. With 90 of 100 used, 10
        // more pass and 11 are refused.
        if (bytes > budget - std::min(total, budget))
        {
            char why[200];
            std::snprintf(why, sizeof(why),
                          "its values would bring the arrays decoded from the file to %llu bytes, more than the %llu a file of "
                          "%zu bytes may decode to",
                          (unsigned long long)(total + bytes), (unsigned long long)budget, m_nSize);
            // Must run before the flag is set, because RefuseArray records nothing once the budget
            // is exceeded.
            RefuseArray(rec, why);
            // Every later charge fails too, and this stays the reason the file is refused.
            m_Notes.m_bOverBudget = true;
            return false;
        }
    } while (!m_Notes.m_nDecoded.compare_exchange_weak(total, total + bytes));
    return true;
}

// Always returns false, so a reader can refuse and leave in one statement. Smaller record indices
// lie earlier in the file.
bool CFbxRecordTree::RefuseArray(int rec, const char* pWhy) const
{
    std::lock_guard<std::mutex> lock(m_Notes.m_Lock);
    // Of several refusals, the earliest in the file: side-by-side reads give the same message. Past
    // the budget the record that crossed it stays named.
    if (!m_Notes.m_bOverBudget && (m_Notes.m_nErrorRecord < 0 || rec < m_Notes.m_nErrorRecord))
    {
        m_Notes.m_nErrorRecord = rec;
        char buf[400];
        std::snprintf(buf, sizeof(buf), "%s: %s", DescribeRecord(rec).Get(), pWhy);
        m_Notes.m_Error.Set(buf);
    }
    return false;
}

CUtlString CFbxRecordTree::ArrayError() const
{
    // The text is copied under the lock, since another reader may be replacing it.
    std::lock_guard<std::mutex> lock(m_Notes.m_Lock);
    return m_Notes.m_Error;
}

// Adds to the total and keeps the lowest record index seen, whatever order the threads arrive in.
// With 7 noted, 3 replaces it and 9 does not. A failed exchange loads the current index into
// first, and the test runs again.
void CFbxRecordTree::NoteNonFinite(int rec, size_t count) const
{
    if (!count)
        return;
    m_Notes.m_nNonFinite += count;
    int first = m_Notes.m_nFirstNonFinite.load();
    while ((first < 0 || rec < first) && !m_Notes.m_nFirstNonFinite.compare_exchange_weak(first, rec))
    {
    }
}

// Text arrays keep their numbers either in a nested record "a", behind a stated count, or directly
// on the record itself. rec must be a valid index.
const CFbxRecordTree::Record& CFbxRecordTree::AsciiArrayRecord(int rec) const
{
    const int a = FindChild(rec, "a");
    return m_Records[a >= 0 ? a : rec];
}

// Finds how many values an array has before memory is taken for them, and refuses one that would
// be too large. count is 0 whenever the result is false.
bool CFbxRecordTree::ArrayCount(int rec, size_t keptBytesPerValue, size_t& count) const
{
    count = 0;
    if (rec < 0 || rec >= m_Records.Count())
        return false;
    uint64_t values = 0, storedBytes = 0;
    FbxScanValue v;
    if (m_bBinary)
    {
        if (!GetProp(rec, 0, v) || !ArrayElementSize(v.m_Type))
            return RefuseArray(rec, "it holds no array");
        values = v.m_nCount;
        storedBytes = values * uint64_t(ArrayElementSize(v.m_Type));
    }
    else if (GetProp(rec, 0, v) && v.m_Type == '*')
    {
        // The stated count, which the text must be able to hold: a value and a separator each.
        const Record& a = AsciiArrayRecord(rec);
        // A value takes at least one character and all but the last need a separator: the 5 bytes
        // of "1,2,3" can hold (5 + 1) / 2 = 3 values. The negative case goes first, as the cast
        // would turn it into a huge count.
        if (v.m_Int < 0 || uint64_t(v.m_Int) > (uint64_t(a.m_nPropsEnd - a.m_nPropsBegin) + 1) / 2)
            return RefuseArray(rec, "it states more values than its text holds");
        values = uint64_t(v.m_Int);
    }
    else
    {
        const Record& a = AsciiArrayRecord(rec);
        uint32_t pos = a.m_nPropsBegin;
        // Without a stated count the values are counted one by one, and the later read walks the
        // same text again.
        while (NextAsciiValue(pos, a.m_nPropsEnd, v))
        {
            if (v.m_Type == 'S')
                return RefuseArray(rec, "its values hold a string where numbers belong");
            values += v.m_Type != '*';
        }
    }
    // A caller that gives 0 bytes per value is counted at one byte, so the limit still applies.
    const uint64_t kept = values * std::max<uint64_t>(keptBytesPerValue, 1);
    // The larger of the stored and kept sizes counts: 100 floats take 400 bytes in the file, but
    // 800 when kept as doubles.
    if (std::max(kept, storedBytes) > kMaxArrayBytes)
    {
        char why[160];
        std::snprintf(why, sizeof(why), "its %llu values take %llu bytes, more than the %llu an array may",
                      (unsigned long long)values, (unsigned long long)std::max(kept, storedBytes),
                      (unsigned long long)kMaxArrayBytes);
        return RefuseArray(rec, why);
    }
    count = size_t(values);
    return true;
}

// Converts the values straight from the text into the slots. A refusal partway leaves the slots
// already filled as they are.
template <class T>
bool CFbxRecordTree::ReadAsciiInto(int rec, const FbxArraySlots<T>& slots, size_t& nonFinite) const
{
    const Record& r = AsciiArrayRecord(rec);
    CSlotWriter<T> writer(slots);
    uint32_t pos = r.m_nPropsBegin;
    FbxScanValue v;
    while (NextAsciiValue(pos, r.m_nPropsEnd, v))
    {
        if (v.m_Type == '*')
            continue;
        int64_t i = 0;
        double d = 0;
        if (v.m_Type == 'S')
            return RefuseArray(rec, "its values hold a string where numbers belong");
        // Whole numbers are read as such, which keeps every digit of a 64-bit value. Text such as
        // "1.0", or a number beyond 64 bits, takes the double path and is cut or clamped.
        if (std::is_integral_v<T> && ParseInteger(v.m_Text, i))
            writer.Put(Convert<T>(i, nonFinite));
        else if (ParseNumber(v.m_Text, d))
            writer.Put(Convert<T>(d, nonFinite));
        else
            return RefuseArray(rec, "its values hold a word that is no number");
    }
    FbxScanValue stated;
    // Catches both directions: room left means too few values, and a count seen that differs from
    // the stated one means too many. "*3" followed by four numbers fills three slots, but Seen is
    // 4 and the array is refused.
    if (writer.Room() != 0 || (GetProp(rec, 0, stated) && stated.m_Type == '*' && uint64_t(stated.m_Int) != writer.Seen()))
        return RefuseArray(rec, "it holds another number of values than it states");
    return true;
}

template <class T>
bool CFbxRecordTree::ReadBinaryInto(int rec, const FbxScanValue& v, const FbxArraySlots<T>& slots, size_t& nonFinite) const
{
    const size_t elem = size_t(ArrayElementSize(v.m_Type));
    const size_t count = v.m_nCount;
    CSlotWriter<T> writer(slots);
    // Only when the type is unchanged and the slots have no gaps can the file's bytes land in them
    // without conversion.
    const bool bDirect = SameType<T>(v.m_Type) && writer.Contiguous();
    // The caller may ask for fewer values than the array holds. The rest of a deflated array is
    // still inflated, so that its length and checksum are verified.
    const size_t kept = std::min(count, slots.m_nValues);
    // Values straight into the slots a window at a time, each checked while it is in the cache.
    constexpr size_t kWindow = (size_t(256) << 10) / sizeof(T);
    uint8_t* const pDirect = reinterpret_cast<uint8_t*>(slots.m_pFirst);
    if (v.m_nEncoding == 0)
    {
        // Raw: the parse checked that the bytes are there.
        if (!bDirect)
        {
            writer.PutStored(v.m_Type, v.m_pArray, count, nonFinite);
            return true;
        }
        for (size_t done = 0; done < kept; done += kWindow)
        {
            const size_t n = std::min(kWindow, kept - done);
            std::memcpy(pDirect + done * elem, v.m_pArray + done * elem, n * elem);
            nonFinite += ZeroNonFinite(slots.m_pFirst + done, n);
        }
        return true;
    }
    CInflater inflater(v.m_pArray, v.m_nArrayBytes);
    const uint64_t totalBytes = uint64_t(count) * elem;
    uint64_t produced = 0;
    if (bDirect)
    {
        for (size_t done = 0; done < kept; done += kWindow)
        {
            const size_t n = std::min(kWindow, kept - done);
            const size_t got = inflater.Read(pDirect + done * elem, n * elem);
            // Only whole values are looked at, and this is done before the length test, so values
            // found ahead of the damage are counted too.
            nonFinite += ZeroNonFinite(slots.m_pFirst + done, got / elem);
            if (got != n * elem)
                return RefuseArray(rec, "its deflated data does not hold the values it states");
        }
        // The writer did not see these values. Without this step it would still report room, and
        // the loop below would write the remaining values over the first slots.
        writer.Skip(kept);
        produced = uint64_t(kept) * elem;
    }
    // The rest through a small buffer: converted into the slots, or checked and dropped.
    alignas(8) uint8_t chunk[1 << 16];
    size_t partial = 0; // bytes of a value cut at the chunk's end
    while (produced < totalBytes)
    {
        // Limited by the buffer and by the stated total. Less than one value is carried over, so
        // this is at least 1, and getting nothing can only mean that the stream ended or is
        // damaged.
        const size_t want = size_t(std::min<uint64_t>(sizeof(chunk) - partial, totalBytes - produced));
        const size_t got = inflater.Read(chunk + partial, want);
        if (got == 0)
            return RefuseArray(rec, "its deflated data does not hold the values it states");
        produced += got;
        const size_t bytes = partial + got;
        const size_t n = bytes / elem;
        if (writer.Room())
            writer.PutStored(v.m_Type, chunk, n, nonFinite);
        // A read may end in the middle of a value. With 8-byte values, 65533 bytes hold 8191 whole
        // ones, and the remaining 5 bytes move to the front to be completed by the next read.
        partial = bytes - n * elem;
        if (partial)
            std::memmove(chunk, chunk + n * elem, partial);
    }
    // Also runs for a deflated array that states no values, which still needs a complete stream.
    if (!inflater.EndsHere())
        return RefuseArray(rec, "its deflated data is damaged or holds more than the values it states");
    return true;
}

// Fills slots that the caller has laid out, without charging the decoding budget. On false, part
// of the slots may have been written.
template <class T>
bool CFbxRecordTree::ReadArrayInto(int rec, const FbxArraySlots<T>& slots) const
{
    if (rec < 0 || rec >= m_Records.Count())
        return false;
    size_t nonFinite = 0;
    bool bOk;
    if (m_bBinary)
    {
        FbxScanValue v;
        if (!GetProp(rec, 0, v) || !ArrayElementSize(v.m_Type))
            return RefuseArray(rec, "it holds no array");
        // Fewer slots than values are allowed in a binary array; more would leave some unfilled.
        if (slots.m_nValues > v.m_nCount)
            return RefuseArray(rec, "it holds fewer values than it states");
        bOk = ReadBinaryInto(rec, v, slots, nonFinite);
    }
    else
    {
        bOk = ReadAsciiInto(rec, slots, nonFinite);
    }
    // Noted even when the read failed, with whatever was counted up to that point.
    NoteNonFinite(rec, nonFinite);
    return bOk;
}

// The order keeps a wrong count from costing memory: count and limit first, then the budget, then
// the allocation. out is empty whenever the result is false.
template <class T>
bool CFbxRecordTree::ReadArray(int rec, CUtlVector<T>& out, bool bCharge) const
{
    out.RemoveAll();
    size_t count = 0;
    if (!ArrayCount(rec, sizeof(T), count) || (bCharge && !ChargeDecoded(rec, uint64_t(count) * sizeof(T))))
        return false;
    // The slots need no clearing: a read that succeeds has written all of them, and after one that
    // fails the vector is emptied.
    if (!out.SetCountUninitialized(int(count)))
        return RefuseArray(rec, "there is no memory for its values");
    FbxArraySlots<T> slots;
    slots.m_pFirst = out.Base();
    slots.m_nValues = count;
    if (ReadArrayInto(rec, slots))
        return true;
    out.RemoveAll();
    return false;
}

// The template bodies exist only in this source file, so other files can link to these readers
// only for the types listed here. Another value type needs its own line.
#define FBX_ARRAY_TYPE(T)                                                                                                        \
    template bool CFbxRecordTree::ReadArrayInto<T>(int, const FbxArraySlots<T>&) const;                                         \
    template bool CFbxRecordTree::ReadArray<T>(int, CUtlVector<T>&, bool) const;
FBX_ARRAY_TYPE(double)
FBX_ARRAY_TYPE(float)
FBX_ARRAY_TYPE(int)
FBX_ARRAY_TYPE(int64_t)
#undef FBX_ARRAY_TYPE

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

// Compares exactly, case included, and gives the caller's own marker for a name that is not in the
// table.
template <size_t N>
int ValueOfName(std::string_view s, const NamedValue (&names)[N], int unknown)
{
    for (const NamedValue& n : names)
        if (s == n.m_pName)
            return n.m_nValue;
    return unknown;
}
} // namespace

int FbxScanMappingMode(std::string_view name) { return ValueOfName(name, kMappingNames, kFbxScanUnknownMapping); }
int FbxScanReferenceMode(std::string_view name) { return ValueOfName(name, kReferenceNames, kFbxScanUnknownReference); }

// Accepts the mode as a name or as a number. The number is clamped rather than cut to int:
// 4294967296 becomes the largest int and counts as unknown, where cutting would give 0, a valid
// mode.
int FbxScanLinkMode(const FbxScanValue& mode)
{
    const int m = mode.m_Type == 'S' || mode.m_Type == 'W' ? ValueOfName(mode.m_Text, kLinkModeNames, kFbxScanUnknownLinkMode)
                                                           : SaturateInt<int>(mode.AsInt());
    return m >= 0 && m <= 2 ? m : kFbxScanUnknownLinkMode;
}

CUtlString FbxScanString(std::string_view s)
{
    // The parse refuses longer text: this is never met.
    if (s.size() > CFbxRecordTree::kMaxTextBytes)
        Error("FbxScanString: %zu bytes of text are more than a string can hold\n", s.size());
    CUtlString out;
    out.SetLength(int(s.size()));
    char* p = out.GetForModify();
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!s.empty())
        std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return out;
}

// Writes only the settings it finds, so the caller must put defaults into both before the call. If
// a setting appears twice, the later one wins.
void FbxScanGlobalSettings(const CFbxRecordTree& tree, int rec, int& timeMode, double& customFrameRate)
{
    const int props = tree.FindChild(rec, "Properties70");
    // The condition tests props as well, so nothing is visited when the record has no property
    // list.
    for (int p = tree.FirstChild(props); props >= 0 && p >= 0; p = tree.NextSibling(p))
    {
        FbxScanValue name, value;
        // Each "P" record has the property's name as value 0 and its data from value 4 on; shorter
        // ones are passed over.
        if (tree.Name(p) != "P" || !tree.GetProp(p, 0, name) || !tree.GetProp(p, 4, value))
            continue;
        if (name.m_Text == "TimeMode")
            timeMode = SaturateInt<int>(value.AsInt());
        else if (name.m_Text == "CustomFrameRate")
            customFrameRate = value.AsDouble();
    }
}
