// Reads every array value type from arbitrary bytes, in the binary and the text form. A binary value
// that reads back must also survive being written and read again.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "datamodel/dmarrayvalues.h"
#include "foundation/utlbuffer.h"

namespace
{
template <class T>
void ReadEveryWay(const uint8_t* data, int size)
{
    for (bool bText : {false, true})
    {
        const int nFlags = CUtlByteBuffer::READ_ONLY | (bText ? CUtlByteBuffer::TEXT_BUFFER : 0);
        CUtlByteBuffer buf(data, size, nFlags);
        CUtlVector<T> value;
        if (!ReadValue(buf, value) || bText)
            continue;
        CUtlByteBuffer again;
        if (!WriteValue(again, value))
            abort();
        CUtlVector<T> reread;
        if (!ReadValue(again, reread) || reread.Count() != value.Count())
            abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    const int n = int(size);
    ReadEveryWay<DmElementHandle_t>(data, n);
    ReadEveryWay<int>(data, n);
    ReadEveryWay<float>(data, n);
    ReadEveryWay<bool>(data, n);
    ReadEveryWay<CUtlString>(data, n);
    ReadEveryWay<CUtlBinaryBlock>(data, n);
    ReadEveryWay<DmeTime_t>(data, n);
    ReadEveryWay<Color>(data, n);
    ReadEveryWay<Vector2D>(data, n);
    ReadEveryWay<Vector>(data, n);
    ReadEveryWay<Vector4D>(data, n);
    ReadEveryWay<QAngle>(data, n);
    ReadEveryWay<Quaternion>(data, n);
    ReadEveryWay<KMatrix>(data, n);
    return 0;
}
