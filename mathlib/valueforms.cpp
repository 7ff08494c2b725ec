#include "mathlib/valueforms.h"

#include <immintrin.h>
#include <locale.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "foundation/saturate.h"
#include "foundation/strtools.h"
#include "foundation/utlbuffer.h"

std::atomic<unsigned> g_nNonFiniteFloatsRead{0};

namespace
{

CUtlCharConversion* s_pStringValueConversion = nullptr;
const char* s_pValueArrayDelimiter = nullptr;

// Rare texts (hexadecimal, beyond double range) go to the C parser, always in the "C" locale.
double StrtodC(const char* pText, const char* pEnd, int* pConsumed)
{
    std::string text(pText, pEnd);
    char* pStop = nullptr;
    double d = strtod_l(text.c_str(), &pStop, K_ClassicLocale());
    *pConsumed = int(pStop - text.c_str());
    return d;
}

// Zeroes a value read that is no finite float, and counts it.
__attribute__((noinline)) void CountNonFiniteFloat(float* pValue)
{
    *pValue = 0.0f;
    g_nNonFiniteFloatsRead.fetch_add(1, std::memory_order_relaxed);
}

// Round-to-nearest narrowing without the undefined conversion of out-of-range doubles.
float NarrowToFloat(double d)
{
    // Halfway between FLT_MAX and 2^128: from there on rounding gives infinity.
    constexpr double kOverflow = 340282356779733661637539395458142568448.0;
    if (d >= kOverflow)
        return HUGE_VALF;
    if (d <= -kOverflow)
        return -HUGE_VALF;
    if (d > FLT_MAX)
        return FLT_MAX;
    if (d < -FLT_MAX)
        return -FLT_MAX;
    return float(d);
}

// The value of eight digit values held one per byte, the first in the lowest byte.
inline uint64_t EightDigitsValue(uint64_t nDigits)
{
    nDigits = nDigits * 10 + (nDigits >> 8);
    return (((nDigits & 0x000000FF000000FFull) * 0x000F424000000064ull) +
            (((nDigits >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >>
           32;
}

// Counts the decimal digits at p and folds them into *pMantissa (which wraps harmlessly past 19 digits;
// callers check the count). Eight bytes at a time where the text allows: a digit run ends without a
// mispredicted branch per digit.
inline int ScanDigits(const char* p, const char* pEnd, uint64_t* pMantissa)
{
    static constexpr uint64_t s_Pow10[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    uint64_t nMantissa = *pMantissa;
    const char* q = p;
    while (pEnd - q >= 8)
    {
        uint64_t v;
        memcpy(&v, q, 8);
        // A byte is a digit when its high nibble is 3 and adding 6 keeps it so.
        const uint64_t nNonDigit = ((v & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull) |
                                   (((v + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull);
        const int n = nNonDigit ? __builtin_ctzll(nNonDigit) >> 3 : 8;
        if (n == 0)
            break;
        // Bytes past the run shift out; the run becomes the low digits of an eight-digit number.
        const uint64_t nDigits = (v - 0x3030303030303030ull) << (8 * (8 - n));
        nMantissa = nMantissa * s_Pow10[n] + EightDigitsValue(nDigits);
        q += n;
        if (n < 8)
        {
            *pMantissa = nMantissa;
            return int(q - p);
        }
    }
    while (q < pEnd && unsigned(*q - '0') < 10)
    {
        nMantissa = nMantissa * 10 + unsigned(*q - '0');
        ++q;
    }
    *pMantissa = nMantissa;
    return int(q - p);
}

// Trims "%.10f" text the way the value writers always have.
int TrimFixedText(char* pText, int nLen)
{
    while (nLen > 0 && pText[nLen - 1] == '0')
        --nLen;
    if (nLen > 0 && pText[nLen - 1] == '.')
        --nLen;
    return nLen;
}

// ---- byte buffer access -------------------------------------------------------------------------

bool HasError(const CUtlByteBuffer& buf)
{
    return !buf.IsValid();
}

// Points at the bytes from the get position on (at most nWant); 0 bytes at the end of data.
int PeekAvailable(CUtlByteBuffer& buf, int nWant, const char** ppData)
{
    int nCount = std::min(nWant, buf.GetBytesRemaining());
    *ppData = nCount > 0 ? static_cast<const char*>(buf.PeekGet(nCount, 0)) : nullptr;
    return *ppData ? nCount : 0;
}

void Advance(CUtlByteBuffer& buf, int n)
{
    buf.SeekGet(CUtlByteBuffer::SEEK_CURRENT, n);
}

void MarkGetOverflow(CUtlByteBuffer& buf)
{
    buf.CheckGet(buf.GetBytesRemaining() + 1);
}

// At the end of data a scan step fails with the get-overflow flag, as the buffer's scanf does.
bool AtEndOfData(CUtlByteBuffer& buf)
{
    if (buf.TellGet() < buf.TellMaxPut())
        return false;
    MarkGetOverflow(buf);
    return true;
}

// ---- text in memory -----------------------------------------------------------------------------

// The text from a buffer's get position on; FinishText moves the get position past what was read.
// Inlined into each reader: it is two calls' worth of work.
__attribute__((always_inline)) inline ValueTextCursor_t TextAtGet(CUtlByteBuffer& buf)
{
    const char* p;
    const int n = PeekAvailable(buf, buf.GetBytesRemaining(), &p);
    return ValueTextCursor_t{p, p + n, false};
}

void FinishText(CUtlByteBuffer& buf, const ValueTextCursor_t& text, const char* pStart)
{
    Advance(buf, int(text.p - pStart));
    if (text.bAtEnd)
        MarkGetOverflow(buf);
}

// Skips whitespace; false (at the end) when nothing else follows.
bool SkipTextWhitespace(ValueTextCursor_t& text)
{
    while (text.p < text.pEnd && K_IsWhitespace((unsigned char)*text.p))
        ++text.p;
    text.bAtEnd = text.bAtEnd || text.p >= text.pEnd;
    return text.p < text.pEnd;
}

// "%f %f ..." over nCount fields: returns how many were stored. A field that does not parse stores 0.
int ScanFloatFields(ValueTextCursor_t& text, float* pOut, int nCount)
{
    for (int i = 0; i < nCount; ++i)
    {
        if (i > 0 && !SkipTextWhitespace(text))
            return i;
        if (text.p >= text.pEnd)
        {
            text.bAtEnd = true;
            return i;
        }
        const int nUsed = ParseFloatValueText(text.p, text.pEnd, &pOut[i]);
        if (nUsed == 0)
            return i;
        text.p += nUsed;
    }
    return nCount;
}

// The value of n decimal digits; INT64_MAX, beyond every int32, when more than 18 of them follow
// the leading zeros.
int64_t DigitsValue(const char* p, int n)
{
    while (n > 0 && *p == '0')
    {
        ++p;
        --n;
    }
    if (n > 18)
        return INT64_MAX;
    int64_t nValue = 0;
    for (int i = 0; i < n; ++i)
        nValue = nValue * 10 + (p[i] - '0');
    return nValue;
}

// "%d": what strtol reads, the whole number however many blanks and leading zeros come first, kept
// within 32 bits.
bool ScanIntField(ValueTextCursor_t& text, int* pOut)
{
    *pOut = 0;
    if (text.p >= text.pEnd)
    {
        text.bAtEnd = true;
        return false;
    }
    const char* q = text.p;
    while (q < text.pEnd && K_IsWhitespace((unsigned char)*q))
        ++q;
    bool bNegative = false;
    if (q < text.pEnd && (*q == '+' || *q == '-'))
        bNegative = *q++ == '-';
    uint64_t nValue = 0;
    const int nDigits = ScanDigits(q, text.pEnd, &nValue);
    if (nDigits == 0)
        return false;
    // Past 18 digits the scan's value has wrapped.
    const int64_t nMagnitude = nDigits <= 18 ? int64_t(nValue) : DigitsValue(q, nDigits);
    *pOut = SaturateToInt32(bNegative ? -nMagnitude : nMagnitude);
    text.p = q + nDigits;
    return true;
}

// Numbers scanned from a text buffer through the memory scanners.
int ScanFloats(CUtlByteBuffer& buf, float* pOut, int nCount)
{
    if (HasError(buf) || !buf.IsText())
        return 0;
    ValueTextCursor_t text = TextAtGet(buf);
    const char* pStart = text.p;
    const int nRead = ScanFloatFields(text, pOut, nCount);
    FinishText(buf, text, pStart);
    return nRead;
}

bool ScanInt(CUtlByteBuffer& buf, int* pOut)
{
    *pOut = 0;
    if (HasError(buf) || !buf.IsText())
        return false;
    ValueTextCursor_t text = TextAtGet(buf);
    const char* pStart = text.p;
    const bool bRead = ScanIntField(text, pOut);
    FinishText(buf, text, pStart);
    return bRead && !HasError(buf);
}

// ---- float-based values -------------------------------------------------------------------------

// Floats separated by single blanks; returns the length.
int FloatsToText(const float* pValues, int nCount, char* pOut)
{
    char* p = pOut;
    for (int i = 0; i < nCount; ++i)
    {
        if (i > 0)
            *p++ = ' ';
        p += FloatToValueText(pValues[i], p);
    }
    return int(p - pOut);
}

bool WriteFloats(CUtlByteBuffer& buf, const float* pValues, int nCount)
{
    if (!buf.IsText())
    {
        for (int i = 0; i < nCount; ++i)
            buf.PutFloat(pValues[i]);
        return !HasError(buf);
    }
    // Four at a time: a matrix row is the longest run written on one line.
    char text[VALUE_LINE_TEXT_SIZE + 1];
    for (int i = 0; i < nCount; i += 4)
    {
        int nLen = 0;
        if (i > 0)
            text[nLen++] = ' ';
        nLen += FloatsToText(pValues + i, std::min(4, nCount - i), text + nLen);
        text[nLen] = 0;
        buf.PutString(text);
    }
    return !HasError(buf);
}

// Unread fields end up 0, as a failed scan leaves them.
bool ReadFloats(CUtlByteBuffer& buf, float* pValues, int nCount)
{
    std::fill(pValues, pValues + nCount, 0.0f);
    if (!buf.IsText())
    {
        for (int i = 0; i < nCount; ++i)
        {
            pValues[i] = buf.GetFloat();
            if (!std::isfinite(pValues[i]))
                CountNonFiniteFloat(&pValues[i]);
        }
        return !HasError(buf);
    }
    int nRead = ScanFloats(buf, pValues, nCount);
    return nRead == nCount && !HasError(buf);
}

// The float tuples and their fields, in the order of their text and binary forms.
template <class T>
struct FloatTuple;

#define FLOAT_TUPLE(T, ...)                                      \
    template <>                                                  \
    struct FloatTuple<T>                                         \
    {                                                            \
        static constexpr float T::*kFields[] = {__VA_ARGS__};    \
    };

FLOAT_TUPLE(Vector2D, &Vector2D::x, &Vector2D::y)
FLOAT_TUPLE(Vector, &Vector::x, &Vector::y, &Vector::z)
FLOAT_TUPLE(Vector4D, &Vector4D::x, &Vector4D::y, &Vector4D::z, &Vector4D::w)
FLOAT_TUPLE(QAngle, &QAngle::x, &QAngle::y, &QAngle::z)
FLOAT_TUPLE(Quaternion, &Quaternion::x, &Quaternion::y, &Quaternion::z, &Quaternion::w)

#undef FLOAT_TUPLE

// What a read does to a tuple once its fields are in: rotations come out unit length, even when the
// read failed half way.
template <class T>
void AfterTupleRead(T&)
{
}

// A rotation read as written comes back with the same bits: one whose length is 1 within what a float
// normalisation leaves is kept, as normalising it again could move its last bits on every load. One
// whose squared length leaves the float range is normalised in double.
void AfterTupleRead(Quaternion& q)
{
    constexpr float kUnitTolerance = 1.0f / (1 << 20);
    const float flLengthSqr = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (std::fabs(flLengthSqr - 1.0f) <= kUnitTolerance)
        return;
    if (flLengthSqr >= FLT_MIN && flLengthSqr <= FLT_MAX)
    {
        NormalizeQuaternion(q);
        return;
    }
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    const double dLength = std::sqrt(x * x + y * y + z * z + w * w);
    if (dLength == 0.0 || !std::isfinite(dLength))
        return;
    q = Quaternion(float(x / dLength), float(y / dLength), float(z / dLength), float(w / dLength));
}

template <class T>
constexpr int kTupleSize = int(std::size(FloatTuple<T>::kFields));

template <class T>
void TupleToFloats(const T& value, float* pOut)
{
    for (int i = 0; i < kTupleSize<T>; ++i)
        pOut[i] = value.*FloatTuple<T>::kFields[i];
}

template <class T>
void FloatsToTuple(const float* pValues, T& value)
{
    for (int i = 0; i < kTupleSize<T>; ++i)
        value.*FloatTuple<T>::kFields[i] = pValues[i];
    AfterTupleRead(value);
}

template <class T>
bool WriteFloatTuple(CUtlByteBuffer& buf, const T& value)
{
    float f[kTupleSize<T>];
    TupleToFloats(value, f);
    return WriteFloats(buf, f, kTupleSize<T>);
}

template <class T>
bool ReadFloatTuple(CUtlByteBuffer& buf, T& value)
{
    float f[kTupleSize<T>];
    const bool bOk = ReadFloats(buf, f, kTupleSize<T>);
    FloatsToTuple(f, value);
    return bOk;
}

}  // namespace

void SetStringValueConversion(CUtlCharConversion* pConversion)
{
    s_pStringValueConversion = pConversion;
}

CUtlCharConversion* GetStringValueConversion()
{
    return s_pStringValueConversion;
}

void SetValueArrayDelimiter(const char* pDelimiter)
{
    s_pValueArrayDelimiter = pDelimiter;
}

const char* GetValueArrayDelimiter()
{
    return s_pValueArrayDelimiter;
}

namespace
{
// From 2^-9 up, where the shift of the scaled value is at least this, ten decimals always single out
// the float.
constexpr int kShiftOfTenDecimalsExact = -22;

// n / 2^k rounded half to even, as printf rounds, for 0 < k <= 48.
inline uint64_t RoundedShift(uint64_t n, int k)
{
    uint64_t q = n >> k;
    const uint64_t r = n & ((1ull << k) - 1);
    const uint64_t half = 1ull << (k - 1);
    if (r > half || (r == half && (q & 1)))
        ++q;
    return q;
}

// The shortest text that the value readers read back as this float. The readers narrow the nearest
// double, so a text on the very edge of the float's rounding interval could go the other way: nine
// significant digits, far from any edge, then.
__attribute__((noinline)) int ShortestFloatText(float flValue, char* pOut)
{
    char* const pEnd = pOut + FLOAT_VALUE_TEXT_SIZE;
    int nLen = int(std::to_chars(pOut, pEnd, flValue).ptr - pOut);
    float flBack;
    if (ParseFloatValueText(pOut, pOut + nLen, &flBack) != nLen || memcmp(&flBack, &flValue, sizeof(float)) != 0)
        nLen = int(std::to_chars(pOut, pEnd, flValue, std::chars_format::general, 9).ptr - pOut);
    return nLen;
}
}  // namespace

int ZeroNonFiniteFloats(float* pValues, int nCount)
{
    int nZeroed = 0;
    for (int i = 0; i < nCount; ++i)
    {
        if (!std::isfinite(pValues[i]))
        {
            CountNonFiniteFloat(&pValues[i]);
            ++nZeroed;
        }
    }
    return nZeroed;
}

namespace
{
// Copies the floats in blocks of 32 from index *pDone on, leaving *pDone at the first not copied;
// whether one copied was no finite float. x * 0 + sum stays 0 for finite x and is NaN from the first
// infinity or NaN on: one fused operation per eight floats beside the copy's load and store.
__attribute__((target("avx2,fma"))) bool CopyFloatBlocksWide(float* pDest, const char* pSrc, int nCount, int* pDone)
{
    const __m256 zero = _mm256_setzero_ps();
    __m256 sum0 = zero, sum1 = zero, sum2 = zero, sum3 = zero;
    int i = *pDone;
    for (; i + 32 <= nCount; i += 32)
    {
        const float* pIn = reinterpret_cast<const float*>(pSrc + 4 * size_t(i));
        const __m256 a = _mm256_loadu_ps(pIn), b = _mm256_loadu_ps(pIn + 8);
        const __m256 c = _mm256_loadu_ps(pIn + 16), d = _mm256_loadu_ps(pIn + 24);
        _mm256_storeu_ps(pDest + i, a);
        _mm256_storeu_ps(pDest + i + 8, b);
        _mm256_storeu_ps(pDest + i + 16, c);
        _mm256_storeu_ps(pDest + i + 24, d);
        sum0 = _mm256_fmadd_ps(a, zero, sum0);
        sum1 = _mm256_fmadd_ps(b, zero, sum1);
        sum2 = _mm256_fmadd_ps(c, zero, sum2);
        sum3 = _mm256_fmadd_ps(d, zero, sum3);
    }
    *pDone = i;
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(sum0, sum1), _mm256_add_ps(sum2, sum3));
    return _mm256_movemask_ps(_mm256_cmp_ps(sum, sum, _CMP_UNORD_Q)) != 0;
}

// The same in blocks of 16 with what every x86-64 has. An infinity or a NaN has every exponent bit
// set: the exponents, masked, keep their largest per 16-bit lane, and that is all ones only where one
// was.
bool CopyFloatBlocks(float* pDest, const char* pSrc, int nCount, int* pDone)
{
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    __m128i largest = _mm_setzero_si128();
    int i = *pDone;
    for (; i + 16 <= nCount; i += 16)
    {
        const __m128i* pIn = reinterpret_cast<const __m128i*>(pSrc + 4 * size_t(i));
        __m128i* pOut = reinterpret_cast<__m128i*>(pDest + i);
        const __m128i a = _mm_loadu_si128(pIn), b = _mm_loadu_si128(pIn + 1);
        const __m128i c = _mm_loadu_si128(pIn + 2), d = _mm_loadu_si128(pIn + 3);
        _mm_storeu_si128(pOut, a);
        _mm_storeu_si128(pOut + 1, b);
        _mm_storeu_si128(pOut + 2, c);
        _mm_storeu_si128(pOut + 3, d);
        const __m128i ab = _mm_max_epi16(_mm_and_si128(a, exponent), _mm_and_si128(b, exponent));
        const __m128i cd = _mm_max_epi16(_mm_and_si128(c, exponent), _mm_and_si128(d, exponent));
        largest = _mm_max_epi16(largest, _mm_max_epi16(ab, cd));
    }
    *pDone = i;
    return _mm_movemask_epi8(_mm_cmpeq_epi32(largest, exponent)) != 0;
}

// Asked at start-up, when the run-time library may not yet have read the processor's features.
const bool s_bWideFloatBlocks = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}();
}  // namespace

int CopyFiniteFloats(float* pDest, const void* pSource, int nCount)
{
    // One pass, as a copy's; the rare hit is mended after.
    const char* pSrc = static_cast<const char*>(pSource);
    int i = 0;
    bool bFound = s_bWideFloatBlocks && CopyFloatBlocksWide(pDest, pSrc, nCount, &i);
    bFound |= CopyFloatBlocks(pDest, pSrc, nCount, &i);
    memcpy(pDest + i, pSrc + 4 * size_t(i), 4 * size_t(nCount - i));
    for (; i < nCount; ++i)
        bFound |= !std::isfinite(pDest[i]);
    return bFound ? ZeroNonFiniteFloats(pDest, nCount) : 0;
}

int FloatToValueText(float flValue, char* pOut)
{
    uint32_t bits;
    memcpy(&bits, &flValue, sizeof(bits));
    const uint32_t nExp = (bits >> 23) & 0xff;
    const uint32_t nFrac = bits & 0x7fffff;
    const float flAbs = flValue < 0 ? -flValue : flValue;
    if (nExp == 0xff || !(flAbs < 1e9f))
    {
        // Infinities, NaNs and large magnitudes: the general exact formatter.
        auto result = std::to_chars(pOut, pOut + FLOAT_VALUE_TEXT_SIZE, double(flValue), std::chars_format::fixed, 10);
        return TrimFixedText(pOut, int(result.ptr - pOut));
    }

    // |value| * 10^10 = m * 5^10 * 2^(e + 10), exact in 64 bits below 1e9; round half to even like printf.
    uint64_t m = nExp ? (nFrac | 0x800000u) : nFrac;
    int e = nExp ? int(nExp) - 150 : -149;
    const uint64_t nProduct = m * 9765625ull;
    uint64_t nScaled;
    const int nShift = e + 10;
    if (nShift >= 0)
        nScaled = nProduct << nShift;
    else if (nShift >= kShiftOfTenDecimalsExact)
        nScaled = RoundedShift(nProduct, -nShift);
    else
    {
        // Below 2^-9 the ten decimals may not single out the float, or round it to 0 (past 48 bits it is
        // below half a unit of the last place): then the text is the shortest one that reads back as it.
        nScaled = -nShift > 48 ? 0 : RoundedShift(nProduct, -nShift);
        if (float(double(nScaled) / 1e10) != flAbs)
            return ShortestFloatText(flValue, pOut);
    }

    char* p = pOut;
    if (bits >> 31)
        *p++ = '-';
    uint64_t nInt = nScaled / 10000000000ull;
    uint64_t nFraction = nScaled % 10000000000ull;
    p = std::to_chars(p, pOut + FLOAT_VALUE_TEXT_SIZE, nInt).ptr;
    if (nFraction)
    {
        int nDigits = 10;
        while (nFraction % 10 == 0)
        {
            nFraction /= 10;
            --nDigits;
        }
        *p++ = '.';
        char* q = p + nDigits;
        p = q;
        while (nDigits--)
        {
            *--q = char('0' + nFraction % 10);
            nFraction /= 10;
        }
    }
    return int(p - pOut);
}

namespace
{

// Digits, then a point and more digits, at p, folded into *pMantissa; p moves past them. The count of
// all digits, and the fraction's in *pFractionDigits.
inline int ScanPlainDigits(const char*& p, const char* pEnd, uint64_t* pMantissa, int* pFractionDigits)
{
    int nDigits = ScanDigits(p, pEnd, pMantissa);
    p += nDigits;
    *pFractionDigits = 0;
    if (p < pEnd && *p == '.')
    {
        ++p;
        *pFractionDigits = ScanDigits(p, pEnd, pMantissa);
        p += *pFractionDigits;
        nDigits += *pFractionDigits;
    }
    return nDigits;
}

// digits / 10^k is exact in double when the digits fit 53 bits and k <= 22, so the quotient is the
// correctly rounded value strtod gives; false for digits past that.
inline bool PlainDecimalValue(uint64_t nMantissa, int nTotalDigits, int nFractionDigits, bool bNegative, float* pOut)
{
    static constexpr double s_Pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (nTotalDigits == 0 || nTotalDigits > 19 || nFractionDigits > 22 || nMantissa > (uint64_t(1) << 53))
        return false;
    // At most 2^53, so the narrowing cannot overflow.
    const double d = double(nMantissa) / s_Pow10[nFractionDigits];
    *pOut = float(bNegative ? -d : d);
    return true;
}

// Plain decimals, the only kind the writers produce, after blanks and a sign; -1 when the text is
// anything else.
inline int ParsePlainDecimal(const char* pText, const char* pEnd, float* pOut)
{
    const char* q = pText;
    while (q < pEnd && K_IsWhitespace(*q))
        ++q;
    bool bNegative = false;
    if (q < pEnd && (*q == '+' || *q == '-'))
        bNegative = *q++ == '-';
    uint64_t nMantissa = 0;
    int nFractionDigits = 0;
    const int nTotalDigits = ScanPlainDigits(q, pEnd, &nMantissa, &nFractionDigits);
    const bool bExponentOrHex = q < pEnd && ((*q | 0x20) == 'e' || (*q | 0x20) == 'x');
    if (bExponentOrHex || !PlainDecimalValue(nMantissa, nTotalDigits, nFractionDigits, bNegative, pOut))
        return -1;
    return int(q - pText);
}

// Everything else strtod takes: exponents, hexadecimal, infinities, NaNs, long digit strings.
__attribute__((noinline)) int ParseFloatGeneral(const char* pText, const char* pEnd, float* pOut)
{
    *pOut = 0.0f;
    const char* p = pText;
    while (p < pEnd && K_IsWhitespace(*p))
        ++p;
    const char* pNumber = p;
    bool bNegative = false;
    if (p < pEnd && (*p == '+' || *p == '-'))
    {
        bNegative = *p == '-';
        ++p;
    }
    if (p == pEnd || *p == '+' || *p == '-')
        return 0;

    double d;
    int nConsumed;
    if (pEnd - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
    {
        // Only the bytes a hex number can hold go to the copy the C parser reads.
        const char* pHexEnd = p + 2;
        while (pHexEnd < pEnd && (K_HexDigitValue((unsigned char)*pHexEnd) >= 0 || *pHexEnd == '.' ||
                                  (*pHexEnd | 0x20) == 'p' || *pHexEnd == '+' || *pHexEnd == '-'))
            ++pHexEnd;
        d = StrtodC(pNumber, pHexEnd, &nConsumed);
        if (nConsumed == 0)
            return 0;
        nConsumed += int(pNumber - pText);
    }
    else
    {
        auto result = std::from_chars(p, pEnd, d);
        if (result.ec == std::errc::invalid_argument)
            return 0;
        if (result.ec == std::errc::result_out_of_range)
        {
            // from_chars leaves the value alone here; the C parser gives the infinity or the denormal.
            int nUsed;
            d = StrtodC(pNumber, result.ptr, &nUsed);
        }
        else if (bNegative)
            d = -d;
        nConsumed = int(result.ptr - pText);
    }
    *pOut = NarrowToFloat(d);
    if (!std::isfinite(*pOut))
        CountNonFiniteFloat(pOut);
    return nConsumed;
}

}  // namespace

int ParseFloatValueText(const char* pText, const char* pEnd, float* pOut)
{
    int nConsumed = ParsePlainDecimal(pText, pEnd, pOut);
    return nConsumed >= 0 ? nConsumed : ParseFloatGeneral(pText, pEnd, pOut);
}

namespace
{
// The writers' plain decimal at p with nothing before it: [-]digits[.digits]. The value is the one
// ParsePlainDecimal gives; null when the text is anything else.
inline const char* ParseWrittenFloat(const char* p, const char* pEnd, float* pOut)
{
    const bool bNegative = p < pEnd && *p == '-';
    p += bNegative;
    uint64_t nMantissa = 0;
    int nFractionDigits = 0;
    const int nTotalDigits = ScanPlainDigits(p, pEnd, &nMantissa, &nFractionDigits);
    // An exponent or a hex form would carry on the number the general reader reads.
    if (p < pEnd && ((*p | 0x20) == 'e' || (*p | 0x20) == 'x'))
        return nullptr;
    return PlainDecimalValue(nMantissa, nTotalDigits, nFractionDigits, bNegative, pOut) ? p : nullptr;
}

// [-]digits, as ScanIntField reads them.
inline const char* ParseWrittenInt(const char* p, const char* pEnd, int* pOut)
{
    const bool bNegative = p < pEnd && *p == '-';
    p += bNegative;
    uint64_t nValue = 0;
    const int nDigits = ScanDigits(p, pEnd, &nValue);
    if (nDigits == 0 || nDigits > 18)
        return nullptr;
    *pOut = SaturateToInt32(bNegative ? -int64_t(nValue) : int64_t(nValue));
    return p + nDigits;
}
}  // namespace

template <typename T>
const char* ValueLineFromWrittenText(const char* p, const char* pEnd, T& value)
{
    if constexpr (std::is_same_v<T, int>)
        return ParseWrittenInt(p, pEnd, &value);
    else if constexpr (std::is_same_v<T, float>)
        return ParseWrittenFloat(p, pEnd, &value);
    else
    {
        float f[kTupleSize<T>];
        for (int i = 0; i < kTupleSize<T>; ++i)
        {
            if (i > 0)
            {
                if (p >= pEnd || *p != ' ')
                    return nullptr;
                ++p;
            }
            p = ParseWrittenFloat(p, pEnd, &f[i]);
            if (!p)
                return nullptr;
        }
        FloatsToTuple(f, value);
        return p;
    }
}

// ---- writers and readers ------------------------------------------------------------------------

template <> bool WriteValue<int>(CUtlByteBuffer& buf, const int& value)
{
    if (buf.IsText())
    {
        char text[VALUE_LINE_TEXT_SIZE + 1];
        text[ValueLineToText(value, text)] = 0;
        buf.PutString(text);
    }
    else
        buf.PutInt(value);
    return !HasError(buf);
}

template <> bool ReadValue<int>(CUtlByteBuffer& buf, int& value)
{
    if (!buf.IsText())
    {
        value = buf.GetInt();
        return !HasError(buf);
    }
    return ScanInt(buf, &value);
}

template <> bool WriteValue<float>(CUtlByteBuffer& buf, const float& value)
{
    return WriteFloats(buf, &value, 1);
}

template <> bool ReadValue<float>(CUtlByteBuffer& buf, float& value)
{
    return ReadFloats(buf, &value, 1);
}

template <> bool WriteValue<bool>(CUtlByteBuffer& buf, const bool& value)
{
    if (buf.IsText())
        buf.Printf("%d", value ? 1 : 0);
    else
        buf.PutChar(value ? 1 : 0);
    return !HasError(buf);
}

template <> bool ReadValue<bool>(CUtlByteBuffer& buf, bool& value)
{
    if (!buf.IsText())
    {
        value = buf.GetChar() != 0;
        return !HasError(buf);
    }
    int n;
    const bool bOk = ScanInt(buf, &n);
    value = n != 0;
    return bOk;
}

template <> bool WriteValue<Color>(CUtlByteBuffer& buf, const Color& value)
{
    if (buf.IsText())
        buf.Printf("%d %d %d %d", value.r(), value.g(), value.b(), value.a());
    else
    {
        uint8_t bytes[4] = {uint8_t(value.r()), uint8_t(value.g()), uint8_t(value.b()), uint8_t(value.a())};
        buf.PutBytes(bytes, 4);
    }
    return !HasError(buf);
}

template <> bool ReadValue<Color>(CUtlByteBuffer& buf, Color& value)
{
    if (!buf.IsText())
    {
        int r = (unsigned char)buf.GetChar();
        int g = (unsigned char)buf.GetChar();
        int b = (unsigned char)buf.GetChar();
        int a = (unsigned char)buf.GetChar();
        value.SetColor(r, g, b, a);
        return !HasError(buf);
    }
    int r = 0, g = 0, b = 0, a = 255;
    int nFields = buf.Scanf("%d %d %d %d", &r, &g, &b, &a);
    value.SetColor(r, g, b, a);
    return nFields == 4 && !HasError(buf);
}

#define FLOAT_TUPLE_VALUE_FORMS(T)                                                                   \
    template <> bool WriteValue<T>(CUtlByteBuffer & buf, const T& value) { return WriteFloatTuple(buf, value); } \
    template <> bool ReadValue<T>(CUtlByteBuffer & buf, T & value) { return ReadFloatTuple(buf, value); }

FLOAT_TUPLE_VALUE_FORMS(Vector2D)
FLOAT_TUPLE_VALUE_FORMS(Vector)
FLOAT_TUPLE_VALUE_FORMS(Vector4D)
FLOAT_TUPLE_VALUE_FORMS(QAngle)
FLOAT_TUPLE_VALUE_FORMS(Quaternion)

#undef FLOAT_TUPLE_VALUE_FORMS

// One-line number values in memory ----------------------------------------------------------------

template <typename T>
int ValueLineToText(const T& value, char* pOut)
{
    if constexpr (std::is_same_v<T, int>)
        return int(std::to_chars(pOut, pOut + VALUE_LINE_TEXT_SIZE, value).ptr - pOut);
    else if constexpr (std::is_same_v<T, float>)
        return FloatToValueText(value, pOut);
    else
    {
        float f[kTupleSize<T>];
        TupleToFloats(value, f);
        return FloatsToText(f, kTupleSize<T>, pOut);
    }
}

template <typename T>
bool ValueLineFromText(ValueTextCursor_t& text, T& value)
{
    if constexpr (std::is_same_v<T, int>)
        return ScanIntField(text, &value);
    else if constexpr (std::is_same_v<T, float>)
    {
        value = 0.0f;
        return ScanFloatFields(text, &value, 1) == 1;
    }
    else
    {
        float f[kTupleSize<T>] = {};
        const bool bOk = ScanFloatFields(text, f, kTupleSize<T>) == kTupleSize<T>;
        FloatsToTuple(f, value);
        return bOk;
    }
}

#define VALUE_LINE_FORMS(T)                                        \
    template int ValueLineToText<T>(const T& value, char* pOut); \
    template bool ValueLineFromText<T>(ValueTextCursor_t & text, T & value); \
    template const char* ValueLineFromWrittenText<T>(const char* p, const char* pEnd, T& value);

VALUE_LINE_FORMS(int)
VALUE_LINE_FORMS(float)
VALUE_LINE_FORMS(Vector2D)
VALUE_LINE_FORMS(Vector)
VALUE_LINE_FORMS(Vector4D)
VALUE_LINE_FORMS(QAngle)
VALUE_LINE_FORMS(Quaternion)

#undef VALUE_LINE_FORMS

template <> bool WriteValue<KMatrix>(CUtlByteBuffer& buf, const KMatrix& value)
{
    if (!buf.IsText())
        return WriteFloats(buf, value.Base(), 16);
    for (int row = 0; row < 4; ++row)
    {
        buf.PutChar('\n');
        WriteFloats(buf, value[row], 4);
    }
    buf.PutChar('\n');
    return !HasError(buf);
}

template <> bool ReadValue<KMatrix>(CUtlByteBuffer& buf, KMatrix& value)
{
    if (buf.IsText() && HasError(buf))
        return false;
    return ReadFloats(buf, value.Base(), 16);
}

template <> bool WriteValue<CUtlString>(CUtlByteBuffer& buf, const CUtlString& value)
{
    buf.PutDelimitedString(s_pStringValueConversion, value.Get());
    return !HasError(buf);
}

template <> bool ReadValue<CUtlString>(CUtlByteBuffer& buf, CUtlString& value)
{
    int n = buf.PeekDelimitedStringLength(s_pStringValueConversion, true);
    if (n <= 0)
    {
        // Nothing string-shaped here (no data, or no opening quote): a failure, not an empty value.
        value.Set("");
        return false;
    }
    // A text too long for the memory there is fails the read.
    if (!value.EnsureCapacity(n - 1))
        return false;
    value.SetLength(n - 1);
    char* pDest = value.GetForModify();
    memset(pDest, 0, size_t(n));
    buf.GetDelimitedString(s_pStringValueConversion, pDest, n);
    return !HasError(buf);
}

template <> bool WriteValue<CUtlBinaryBlock>(CUtlByteBuffer& buf, const CUtlBinaryBlock& value)
{
    const int nLen = value.Length();
    if (!buf.IsText())
    {
        buf.PutInt(nLen);
        if (nLen > 0)
            buf.PutBytes(value.Get(), nLen);
        return !HasError(buf);
    }
    static const char s_Hex[] = "0123456789ABCDEF";
    const unsigned char* pData = static_cast<const unsigned char*>(value.Get());
    // One line per 40 bytes, each started by a newline; PutString indents it.
    char line[1 + 80 + 1];
    for (int i = 0; i < nLen; i += 40)
    {
        int nLine = std::min(40, nLen - i);
        char* p = line;
        *p++ = '\n';
        for (int j = 0; j < nLine; ++j)
        {
            *p++ = s_Hex[pData[i + j] >> 4];
            *p++ = s_Hex[pData[i + j] & 15];
        }
        *p = '\0';
        buf.PutString(line);
    }
    buf.PutChar('\n');
    return !HasError(buf);
}

template <> bool ReadValue<CUtlBinaryBlock>(CUtlByteBuffer& buf, CUtlBinaryBlock& value)
{
    if (!buf.IsText())
    {
        int nLen = buf.GetInt();
        if (HasError(buf))
            return false;
        // A length that cannot be in the data is a damaged file, not a request to allocate.
        if (nLen < 0 || nLen > buf.GetBytesRemaining())
        {
            MarkGetOverflow(buf);
            value.SetLength(0);
            return false;
        }
        if (!value.EnsureCapacity(nLen))
        {
            // The bytes are passed over, as a read that cannot keep them.
            Advance(buf, nLen);
            value.SetLength(0);
            return false;
        }
        value.SetLength(nLen);
        if (nLen > 0)
            buf.GetBytes(value.Get(), nLen);
        return !HasError(buf);
    }

    // Count the hex pairs first, then size the block once and decode.
    const int nStart = buf.TellGet();
    int nCount = 0;
    int nStop;
    for (;;)
    {
        buf.SkipWhitespace();
        nStop = buf.TellGet();
        if (HasError(buf))
            break;
        int hi = K_HexDigitValue((unsigned char)buf.GetChar());
        int lo = K_HexDigitValue((unsigned char)buf.GetChar());
        if (HasError(buf) || hi < 0 || lo < 0)
            break;
        ++nCount;
    }
    buf.SeekGet(CUtlByteBuffer::SEEK_HEAD, nStart);

    buf.SkipWhitespace();
    if (!value.EnsureCapacity(nCount))
        return false;
    value.SetLength(nCount);
    unsigned char* pData = static_cast<unsigned char*>(value.Get());
    int i = 0;
    while (buf.TellGet() < nStop && i < nCount)
    {
        int hi = K_HexDigitValue((unsigned char)buf.GetChar());
        int lo = K_HexDigitValue((unsigned char)buf.GetChar());
        if (hi < 0 || lo < 0)
            return false;
        pData[i++] = uint8_t(hi << 4 | lo);
        buf.SkipWhitespace();
    }
    return true;
}

template <> bool WriteValue<DmUniqueId_t>(CUtlByteBuffer& buf, const DmUniqueId_t& value)
{
    if (buf.IsText())
    {
        char text[DM_UNIQUE_ID_TEXT_LENGTH + 1];
        ObjectIdToString(value, text, sizeof(text));
        buf.PutString(text);
    }
    else
        buf.PutBytes(value.m_Value, sizeof(value.m_Value));
    return !HasError(buf);
}

template <> bool ReadValue<DmUniqueId_t>(CUtlByteBuffer& buf, DmUniqueId_t& value)
{
    if (!buf.IsText())
    {
        buf.GetBytes(value.m_Value, sizeof(value.m_Value));
        return !HasError(buf);
    }
    // Longer tokens are cut (and skipped) by GetString; they cannot be ids either way.
    char token[DM_UNIQUE_ID_TEXT_LENGTH + 2];
    if (buf.PeekStringLength() <= 0)
    {
        ClearObjectId(&value);
        buf.GetString(token, sizeof(token));
        return false;
    }
    buf.GetString(token, sizeof(token));
    bool bParsed = ObjectIdFromString(&value, token, int(strnlen(token, sizeof(token))));
    return bParsed && !HasError(buf);
}

template <> bool WriteValue<DmeTime_t>(CUtlByteBuffer& buf, const DmeTime_t& value)
{
    if (!buf.IsText())
    {
        buf.PutInt(value.GetTenthsOfMS());
        return !HasError(buf);
    }
    // 64-bit magnitude: the invalid time has no 32-bit positive counterpart.
    int64_t nTicks = value.GetTenthsOfMS();
    char text[32];
    char* p = text;
    if (nTicks < 0)
    {
        *p++ = '-';
        nTicks = -nTicks;
    }
    p = std::to_chars(p, text + sizeof(text), nTicks / 10000).ptr;
    *p++ = '.';
    int nFraction = int(nTicks % 10000);
    for (int nDiv = 1000; nDiv > 0; nDiv /= 10)
        *p++ = char('0' + nFraction / nDiv % 10);
    *p = '\0';
    buf.PutString(text);
    return !HasError(buf);
}

template <> bool ReadValue<DmeTime_t>(CUtlByteBuffer& buf, DmeTime_t& value)
{
    if (!buf.IsText())
    {
        value = DmeTime_t(int32_t(buf.GetInt()));
        return !HasError(buf);
    }
    if (HasError(buf))
        return false;

    constexpr int64_t kMaxWholeSeconds = 214748;
    // The whole text from the get position: a number is read however many blanks and zeros lead it.
    ValueTextCursor_t text = TextAtGet(buf);
    const char* const pStart = text.p;
    const char* q = text.p;
    bool bNegative = false;
    int64_t nWhole = 0;
    if (q >= text.pEnd || *q != '.')
    {
        // A signed decimal integer; the sign is kept apart so that "-0.5" stays negative.
        if (AtEndOfData(buf))
            return false;
        while (q < text.pEnd && K_IsWhitespace((unsigned char)*q))
            ++q;
        if (q < text.pEnd && (*q == '+' || *q == '-'))
            bNegative = *q++ == '-';
        const char* pDigits = q;
        while (q < text.pEnd && *q >= '0' && *q <= '9')
        {
            if (nWhole <= kMaxWholeSeconds)
                nWhole = nWhole * 10 + (*q - '0');
            ++q;
        }
        if (q == pDigits || nWhole > kMaxWholeSeconds)
            return false;
    }
    if (q < text.pEnd && *q == '.')
        ++q;
    int64_t nFraction = 0;
    for (int nScale = 1000; q < text.pEnd && *q >= '0' && *q <= '9'; ++q, nScale /= 10)
        nFraction += (*q - '0') * nScale;
    text.p = q;
    FinishText(buf, text, pStart);
    int64_t nTicks = nWhole * 10000 + nFraction;
    if (bNegative)
        nTicks = -nTicks;
    if (nTicks < INT32_MIN || nTicks > INT32_MAX)
        return false;
    value = DmeTime_t(int32_t(nTicks));
    return !HasError(buf);
}
