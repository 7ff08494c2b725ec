// Reads every scalar value type from arbitrary bytes, in text and binary mode. A value that reads must
// write, and its text must read back to a value with the same text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/utlbuffer.h"
#include "mathlib/valueforms.h"

namespace
{

template <typename T> std::string TextOf(const T& value)
{
    CUtlByteBuffer buf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    if (!WriteValue(buf, value))
        abort();
    return std::string(static_cast<const char*>(buf.Base()), size_t(buf.TellPut()));
}

// Raw (unquoted) text has no form for the empty string.
template <typename T> bool HasText(const T&)
{
    return true;
}
template <> bool HasText<CUtlString>(const CUtlString& s)
{
    return s.Get()[0] != '\0';
}

// Read from the fuzz bytes; on success the written text must be stable under one more read and write.
template <typename T> void Check(const uint8_t* pData, size_t nSize, bool bStableText)
{
    {
        CUtlByteBuffer buf(pData, int(nSize), CUtlByteBuffer::TEXT_BUFFER | CUtlByteBuffer::READ_ONLY);
        T value{};
        if (ReadValue(buf, value) && bStableText && HasText(value))
        {
            std::string first = TextOf(value);
            CUtlByteBuffer again(first.data(), int(first.size()), CUtlByteBuffer::TEXT_BUFFER | CUtlByteBuffer::READ_ONLY);
            T back{};
            if (!ReadValue(again, back))
                abort();
            if (TextOf(back) != first)
                abort();
        }
    }
    {
        CUtlByteBuffer buf(pData, int(nSize), CUtlByteBuffer::READ_ONLY);
        T value{};
        ReadValue(buf, value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > (1u << 20))
        return 0;
    Check<int>(pData, nSize, true);
    Check<float>(pData, nSize, true);
    Check<bool>(pData, nSize, true);
    Check<Color>(pData, nSize, true);
    Check<Vector2D>(pData, nSize, true);
    Check<Vector>(pData, nSize, true);
    Check<Vector4D>(pData, nSize, true);
    Check<QAngle>(pData, nSize, true);
    Check<Quaternion>(pData, nSize, false);  // normalising twice may move a last bit
    Check<KMatrix>(pData, nSize, true);
    Check<CUtlBinaryBlock>(pData, nSize, true);
    Check<DmUniqueId_t>(pData, nSize, true);
    Check<DmeTime_t>(pData, nSize, true);
    SetStringValueConversion(nullptr);
    Check<CUtlString>(pData, nSize, true);
    SetStringValueConversion(GetDefaultCStringConversion());
    Check<CUtlString>(pData, nSize, true);
    SetStringValueConversion(GetNoEscConversion());
    Check<CUtlString>(pData, nSize, false);  // quotes inside are written raw and cut the text short
    SetStringValueConversion(nullptr);
    return 0;
}
