// Reads arbitrary text as KeyValues (no file system, so no included files) and walks, renders,
// copies and merges what was read.
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/keyvalues.h"
#include "foundation/utlbuffer.h"
#include "platform/corert/dbg.h"

namespace
{
void Walk(KeyValues* kv, int depth)
{
    for (; kv; kv = kv->GetNextKey())
    {
        if (kv->GetFirstSubKey())
        {
            Walk(kv->GetFirstSubKey(), depth + 1);
            continue;
        }
        kv->GetInt();
        kv->GetFloat();
        const char* pText = kv->GetString();
        if (!pText)
            __builtin_trap();
        (void)strlen(pText);
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LoggingSystem_ResetCurrentLoggingState();  // reports are expected; keep the run quiet
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const auto escapes = KeyValues::EscapeMode_t(size > 0 ? data[0] % 3 : 0);

    // Straight from the bytes, with no terminator after them.
    KeyValues* kv = new KeyValues("fuzz");
    kv->SetEscapeMode(escapes);
    CUtlByteBuffer buf(data, static_cast<int>(size), CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
    kv->LoadFromBuffer("fuzz.txt", buf);
    Walk(kv, 0);

    KeyValues* copy = kv->Clone();
    copy->MergeMissingKeys(kv);
    KeyValues* assigned = new KeyValues("assigned");
    *assigned = *kv;
    copy->Destroy();
    assigned->Destroy();
    kv->Destroy();

    // As text, which also recognises UTF-16 after a byte-order mark (ending with a 0 unit).
    std::string text(reinterpret_cast<const char*>(data), size);
    text.append(2, '\0');
    kv = new KeyValues("fuzz");
    kv->LoadFromText("fuzz.txt", text.c_str());
    Walk(kv, 0);
    kv->Destroy();
    return 0;
}
