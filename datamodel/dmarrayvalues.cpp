/*
 * Reads and writes whole arrays in a byte buffer, as a count and values in binary or as separated
 * values in text. The macro near the end makes WriteValue and ReadValue for the ordinary element
 * types, which forward to WriteArray and ReadArray; these take the framing from ArrayForm and pass
 * every element to its scalar form. Binary blocks need their own text reader, and element handles
 * their own pair of functions. The readers empty the target first, so a failed read loses the old
 * contents and may leave the elements parsed up to that point.
 */
#include "datamodel/dmarrayvalues.h"

#include "foundation/strtools.h"
#include "foundation/utlbuffer.h"

namespace
{

// How one array element type is framed. kMinBinaryBytes is the smallest binary form of one element:
// a count read from a file is believed only when that many bytes per element remain.
template <class T>
struct ArrayForm
{
    // Holds only where the binary form is as long as the object in memory, which the asserts below
    // pin down. A type with another binary length needs its own specialization.
    static constexpr int kMinBinaryBytes = int(sizeof(T));
    // Element texts that begin and end with their own line breaks are followed by a space instead.
    static constexpr bool kSpaceAfterElement = false;
};

template <>
struct ArrayForm<bool>
{
    static constexpr int kMinBinaryBytes = 1;
    static constexpr bool kSpaceAfterElement = false;
};

// The size of the string object says nothing about its text: an empty string takes a single byte
// in the buffer.
template <>
struct ArrayForm<CUtlString>
{
    static constexpr int kMinBinaryBytes = 1;  // the terminator
    static constexpr bool kSpaceAfterElement = false;
};

template <>
struct ArrayForm<CUtlBinaryBlock>
{
    static constexpr int kMinBinaryBytes = 4;  // the length
    static constexpr bool kSpaceAfterElement = true;
};

template <>
struct ArrayForm<KMatrix>
{
    static constexpr int kMinBinaryBytes = 64;
    static constexpr bool kSpaceAfterElement = true;
};

// ArrayForm uses these sizes as file sizes. If a type grew in memory alone, ReadBinaryCount would
// refuse good files.
static_assert(sizeof(int) == 4 && sizeof(float) == 4 && sizeof(DmeTime_t) == 4 && sizeof(Color) == 4);
static_assert(sizeof(Vector2D) == 8 && sizeof(Vector) == 12 && sizeof(Vector4D) == 16);
static_assert(sizeof(QAngle) == 12 && sizeof(Quaternion) == 16 && sizeof(KMatrix) == 64);

// The count of a binary array. False for a count the remaining bytes cannot hold: such a count comes
// from a damaged or hostile file and must not size an allocation.
bool ReadBinaryCount(CUtlByteBuffer& buf, int nMinElementBytes, int* pCount)
{
    *pCount = buf.GetInt();
    if (!buf.IsValid())
        return false;
    // The product is taken in 64 bits, as a large count times the element size can overflow an
    // int. With 100 bytes left, 8 Vectors (96 bytes) pass and 9 (108 bytes) fail. Zero and
    // negative counts pass here; the caller treats them as an empty array.
    if (*pCount > 0 && nMinElementBytes > 0 &&
        int64_t(*pCount) * nMinElementBytes > int64_t(buf.GetBytesRemaining()))
        return false;
    return true;
}

template <class T>
bool WriteArray(CUtlByteBuffer& buf, const CUtlVector<T>& value)
{
    const int n = value.Count();
    if (!buf.IsText())
    {
        buf.PutInt(n);
        for (int i = 0; i < n && buf.IsValid(); ++i)
            WriteValue<T>(buf, value[i]);
        return buf.IsValid();
    }

    // The delimiter may be null. It follows each element but the last, ahead of the separator:
    // with a comma, three ints give a line break, then 1, 2 and 3 on their own lines, the first
    // two followed by a comma.
    const char* pDelimiter = GetValueArrayDelimiter();
    if (!ArrayForm<T>::kSpaceAfterElement)
        buf.PutChar('\n');
    for (int i = 0; i < n && buf.IsValid(); ++i)
    {
        WriteValue<T>(buf, value[i]);
        if (pDelimiter && i < n - 1)
            buf.PutString(pDelimiter);
        buf.PutChar(ArrayForm<T>::kSpaceAfterElement ? ' ' : '\n');
    }
    return buf.IsValid();
}

template <class T>
bool ReadArray(CUtlByteBuffer& buf, CUtlVector<T>& value)
{
    value.RemoveAll();
    if (buf.IsText())
    {
        for (;;)
        {
            buf.SkipWhitespace();
            // Text carries no count, so running out of characters after whitespace is the normal,
            // successful end.
            if (!buf.IsValid())
                return true;
            const int nStart = buf.TellGet();
            // The element is added before it is read, so a failed read leaves it as the last one
            // in the array.
            const int i = value.AddToTail();
            if (!ReadValue<T>(buf, value[i]))
                return false;
            // A value read from no text at all (a string at a NUL byte) would repeat forever.
            if (buf.TellGet() == nStart)
                return false;
        }
    }

    int n;
    if (!ReadBinaryCount(buf, ArrayForm<T>::kMinBinaryBytes, &n))
        return false;
    if (n <= 0)
        return buf.IsValid();
    // The count has been checked against the remaining bytes by now, so this reservation is
    // bounded by the size of the input.
    if (!value.EnsureCapacity(n))
        return false;
    for (int i = 0; i < n; ++i)
    {
        const int j = value.AddToTail();
        if (!ReadValue<T>(buf, value[j]))
            return false;
    }
    return buf.IsValid();
}

// Blocks in text: hex pairs across tabs and line breaks; every space ends a block, as the writer puts
// one after each block. So written arrays read back block for block, empty blocks included.
bool ReadBlockArrayText(CUtlByteBuffer& buf, CUtlVector<CUtlBinaryBlock>& value)
{
    // Bytes of the block being read. For the text "0AFF  01 " the first space stores {0A, FF}, the
    // second stores an empty block and the last stores {01}.
    CUtlVector<unsigned char> pending;
    bool bPending = false;
    auto flush = [&]() {
        const int i = value.AddToTail();
        value[i].Set(pending.Base(), pending.Count());
        pending.RemoveAll();
        bPending = false;
    };
    for (;;)
    {
        if (!buf.IsValid())
            break;
        const char* p = static_cast<const char*>(buf.PeekGet(1, 0));
        if (!p)
            break;
        const char c = *p;
        if (K_IsWhitespace(c))
        {
            buf.SeekGet(CUtlByteBuffer::SEEK_CURRENT, 1);
            if (c == ' ')
                flush();
            continue;
        }
        const char* pPair = static_cast<const char*>(buf.PeekGet(2, 0));
        const int hi = pPair ? K_HexDigitValue(pPair[0]) : -1;
        const int lo = pPair ? K_HexDigitValue(pPair[1]) : -1;
        // A character that is no hex digit, or a single digit at the very end, stops the read. The
        // bytes gathered before it are still stored as a block.
        if (hi < 0 || lo < 0)
        {
            if (bPending)
                flush();
            return false;
        }
        buf.SeekGet(CUtlByteBuffer::SEEK_CURRENT, 2);
        pending.AddToTail(static_cast<unsigned char>(hi << 4 | lo));
        bPending = true;
    }
    // The last block may lack its closing space. Without pending bytes nothing is added, so text
    // that ends in a space gains no extra empty block.
    if (bPending)
        flush();
    return true;
}

}  // namespace

#define IMPLEMENT_ARRAY_VALUE_FORMS(T)                                                    \
    template <>                                                                           \
    bool WriteValue<CUtlVector<T>>(CUtlByteBuffer & buf, const CUtlVector<T>& value)      \
    {                                                                                     \
        return WriteArray<T>(buf, value);                                                 \
    }                                                                                     \
    template <>                                                                           \
    bool ReadValue<CUtlVector<T>>(CUtlByteBuffer & buf, CUtlVector<T> & value)            \
    {                                                                                     \
        return ReadArray<T>(buf, value);                                                  \
    }

IMPLEMENT_ARRAY_VALUE_FORMS(int)
IMPLEMENT_ARRAY_VALUE_FORMS(float)
IMPLEMENT_ARRAY_VALUE_FORMS(bool)
IMPLEMENT_ARRAY_VALUE_FORMS(CUtlString)
IMPLEMENT_ARRAY_VALUE_FORMS(DmeTime_t)
IMPLEMENT_ARRAY_VALUE_FORMS(Color)
IMPLEMENT_ARRAY_VALUE_FORMS(Vector2D)
IMPLEMENT_ARRAY_VALUE_FORMS(Vector)
IMPLEMENT_ARRAY_VALUE_FORMS(Vector4D)
IMPLEMENT_ARRAY_VALUE_FORMS(QAngle)
IMPLEMENT_ARRAY_VALUE_FORMS(Quaternion)
IMPLEMENT_ARRAY_VALUE_FORMS(KMatrix)

#undef IMPLEMENT_ARRAY_VALUE_FORMS

template <>
bool WriteValue<CUtlVector<CUtlBinaryBlock>>(CUtlByteBuffer& buf, const CUtlVector<CUtlBinaryBlock>& value)
{
    return WriteArray<CUtlBinaryBlock>(buf, value);
}

template <>
bool ReadValue<CUtlVector<CUtlBinaryBlock>>(CUtlByteBuffer& buf, CUtlVector<CUtlBinaryBlock>& value)
{
    // The generic text reader skips whitespace before each element and would lose the empty
    // blocks, which only their spaces mark. In binary each block has its length, so the generic
    // reader serves.
    if (buf.IsText())
    {
        value.RemoveAll();
        return ReadBlockArrayText(buf, value);
    }
    return ReadArray<CUtlBinaryBlock>(buf, value);
}

template <>
bool WriteValue<CUtlVector<DmElementHandle_t>>(CUtlByteBuffer& buf, const CUtlVector<DmElementHandle_t>& value)
{
    const int n = value.Count();
    if (!buf.IsText())
    {
        buf.PutInt(n);
        return buf.IsValid();
    }
    const char* pDelimiter = GetValueArrayDelimiter();
    buf.PutChar('\n');
    for (int i = 0; i < n && buf.IsValid(); ++i)
    {
        if (pDelimiter && i < n - 1)
            buf.PutString(pDelimiter);
        buf.PutChar('\n');
    }
    return buf.IsValid();
}

template <>
bool ReadValue<CUtlVector<DmElementHandle_t>>(CUtlByteBuffer& buf, CUtlVector<DmElementHandle_t>& value)
{
    value.RemoveAll();
    if (buf.IsText())
    {
        buf.SkipWhitespace();
        // Line breaks alone read as an empty array, however many there are. Any character other
        // than whitespace makes the read fail.
        return !buf.IsValid();
    }
    const int n = buf.GetInt();
    // No handles follow the count, so a count above zero cannot be honoured.
    if (n > 0)
        return false;
    return buf.IsValid();
}
