// Binary and text forms of every scalar value type, written to and read from a byte buffer.
#pragma once
#include <atomic>
#include <type_traits>

#include "foundation/color.h"
#include "foundation/dmetime.h"
#include "foundation/uniqueid.h"
#include "foundation/utlbinaryblock.h"
#include "foundation/utlstring.h"
#include "mathlib/matrix.h"
#include "mathlib/quaternion.h"
#include "mathlib/vector.h"

class CUtlByteBuffer;
class CUtlCharConversion;

// Process-wide: the quoting of string values (null writes them raw) and the text between array elements.
void SetStringValueConversion(CUtlCharConversion* pConversion);
CUtlCharConversion* GetStringValueConversion();
void SetValueArrayDelimiter(const char* pDelimiter);
const char* GetValueArrayDelimiter();

// Float text: the "%.10f" rendering of the value widened to double, trailing zeros and a bare '.' cut;
// where that text would read back as another float (small magnitudes), the shortest text that reads
// back as this one.
inline constexpr int FLOAT_VALUE_TEXT_SIZE = 64;
// Writes the text (no terminator) into pOut, which holds FLOAT_VALUE_TEXT_SIZE bytes; returns its length.
int FloatToValueText(float flValue, char* pOut);
// Parses what strtod would accept at the front of [pText, pEnd) (leading whitespace included) and
// narrows it to float; returns the characters consumed, 0 when there is no number. A number that is
// no finite float (past the float range, an infinity, a NaN) gives 0 and is counted below.
int ParseFloatValueText(const char* pText, const char* pEnd, float* pOut);

// The value readers read a float that is no finite number, in text or in binary, as 0, and count each
// such value here for the whole process: a file reader compares the count before and after a value to
// say where the file held one.
extern std::atomic<unsigned> g_nNonFiniteFloatsRead;
inline unsigned NonFiniteFloatsRead()
{
    return g_nNonFiniteFloatsRead.load(std::memory_order_relaxed);
}
// Zeroes and counts the floats among nCount that are no finite number; returns how many there were.
int ZeroNonFiniteFloats(float* pValues, int nCount);
// Copies nCount floats from the bytes at pSource (any alignment), as ZeroNonFiniteFloats leaves them,
// in the one pass of a copy: for arrays read from a file whole. Returns how many were zeroed.
int CopyFiniteFloats(float* pDest, const void* pSource, int nCount);

// Text held in memory, read as the value readers read a text buffer: a read that runs into pEnd sets
// bAtEnd, where a buffer sets its get-overflow flag.
struct ValueTextCursor_t
{
    const char* p;
    const char* pEnd;
    bool bAtEnd;
};

// The value types whose text is one line of numbers: int, float and the float tuples (Vector2D,
// Vector, Vector4D, QAngle, Quaternion). Their text in memory, written and read exactly as WriteValue
// and ReadValue write and read it on a text buffer (which use these). The text of any of them fits
// VALUE_LINE_TEXT_SIZE bytes; the writer returns its length (no terminator).
inline constexpr int VALUE_LINE_TEXT_SIZE = 4 * (FLOAT_VALUE_TEXT_SIZE + 1);
template <typename T>
struct IsValueLineType
    : std::bool_constant<std::is_same_v<T, int> || std::is_same_v<T, float> || std::is_same_v<T, Vector2D> ||
                         std::is_same_v<T, Vector> || std::is_same_v<T, Vector4D> || std::is_same_v<T, QAngle> ||
                         std::is_same_v<T, Quaternion>>
{
};
template <typename T> int ValueLineToText(const T& value, char* pOut);
template <typename T> bool ValueLineFromText(ValueTextCursor_t& text, T& value);
// The text exactly as ValueLineToText writes it, at p (no blanks before, one between fields, plain
// decimals): the value ValueLineFromText reads, and the end of the text. Null for any other text,
// which ValueLineFromText then reads; value is then undefined. Never reads past a line's text.
template <typename T> const char* ValueLineFromWrittenText(const char* p, const char* pEnd, T& value);

// Writers return true when the buffer has no error flag afterwards; readers never print.
template <typename T> bool WriteValue(CUtlByteBuffer& buf, const T& value);
template <typename T> bool ReadValue(CUtlByteBuffer& buf, T& value);

#define DECLARE_VALUE_FORMS(T)                                        \
    template <> bool WriteValue<T>(CUtlByteBuffer & buf, const T& value); \
    template <> bool ReadValue<T>(CUtlByteBuffer & buf, T & value);

DECLARE_VALUE_FORMS(int)
DECLARE_VALUE_FORMS(float)
DECLARE_VALUE_FORMS(bool)
DECLARE_VALUE_FORMS(Color)
DECLARE_VALUE_FORMS(Vector2D)
DECLARE_VALUE_FORMS(Vector)
DECLARE_VALUE_FORMS(Vector4D)
DECLARE_VALUE_FORMS(QAngle)
DECLARE_VALUE_FORMS(Quaternion)
DECLARE_VALUE_FORMS(KMatrix)
DECLARE_VALUE_FORMS(CUtlString)
DECLARE_VALUE_FORMS(CUtlBinaryBlock)
DECLARE_VALUE_FORMS(DmUniqueId_t)
DECLARE_VALUE_FORMS(DmeTime_t)

#undef DECLARE_VALUE_FORMS
