// Runs the byte buffer's text readers over arbitrary bytes held in exactly-sized memory (no
// terminator to lean on). They must stay inside the data, always terminate what they return, and
// the line and token readers must move forward on every call until the data ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/utlbuffer.h"

namespace
{

constexpr int kTextFlags = CUtlByteBuffer::TEXT_BUFFER | CUtlByteBuffer::READ_ONLY;

void Check(bool ok)
{
    if (!ok)
        abort();
}

bool Terminated(const char* s, int max)
{
    return memchr(s, 0, size_t(max)) != nullptr;
}

void Lines(const std::vector<char>& data, int max)
{
    CUtlByteBuffer buf(data.data(), int(data.size()), kTextFlags);
    std::vector<char> line(max > 0 ? size_t(max) : data.size() + 1);
    while (buf.IsValid())
    {
        const int before = buf.TellGet();
        buf.GetLine(line.data(), max);
        Check(Terminated(line.data(), int(line.size())));
        Check(!buf.IsValid() || buf.TellGet() > before);
    }
}

void Quoted(const std::vector<char>& data, CUtlCharConversion* conv, int max)
{
    CUtlByteBuffer buf(data.data(), int(data.size()), kTextFlags);
    std::vector<char> out(static_cast<size_t>(max));
    for (size_t guard = 0; guard <= data.size() && buf.IsValid(); ++guard)
    {
        const int actual = buf.PeekDelimitedStringLength(conv, true);
        const int raw = buf.PeekDelimitedStringLength(conv, false);
        Check(actual >= 0 && raw >= actual && raw <= int(data.size()) + 1);
        out[0] = 'x';
        const int before = buf.TellGet();
        buf.GetDelimitedString(conv, out.data(), max);
        if (actual == 0)
        {
            // Nothing quoted here: step over one token instead.
            char token[8];
            buf.GetString(token, sizeof(token));
            Check(Terminated(token, sizeof(token)));
        }
        else
        {
            Check(Terminated(out.data(), max));
            Check(!buf.IsValid() || buf.TellGet() > before);
        }
    }
}

void Scan(const std::vector<char>& data)
{
    CUtlByteBuffer buf(data.data(), int(data.size()), kTextFlags);
    for (size_t guard = 0; guard <= data.size() && buf.IsValid(); ++guard)
    {
        char word[8], c;
        int d, x;
        unsigned u;
        float f;
        const int before = buf.TellGet();
        const int n = buf.Scanf("%d %f %7s %x%c %u", &d, &f, word, &x, &c, &u);
        Check(n >= 0 && n <= 6);
        if (n >= 3)
            Check(Terminated(word, sizeof(word)));
        if (buf.TellGet() == before)
            buf.SeekGet(CUtlByteBuffer::SEEK_CURRENT, 1);
        buf.SkipLineComment();
    }
}

void Enclosed(const std::vector<char>& data, int max)
{
    CUtlByteBuffer buf(data.data(), int(data.size()), kTextFlags);
    std::vector<char> out(static_cast<size_t>(max));
    for (size_t guard = 0; guard <= data.size() && buf.IsValid(); ++guard)
    {
        const int before = buf.TellGet();
        const bool ok = buf.ReadEnclosedText("<!-- zef", "-->", out.data(), max);
        Check(Terminated(out.data(), max));
        if (!ok)
        {
            Check(buf.TellGet() == before && out[0] == 0);
            if (!buf.SeekPastString("<"))
                break;
        }
    }
}

void LineEnds(const std::vector<char>& data)
{
    CUtlByteBuffer lf(data.data(), int(data.size()), kTextFlags);
    CUtlByteBuffer crlf(0, 0, CUtlByteBuffer::TEXT_BUFFER | CUtlByteBuffer::CONTAINS_CRLF);
    Check(lf.ConvertLineEndings(crlf));
    CUtlByteBuffer back(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    Check(crlf.ConvertLineEndings(back));
    // LF to CRLF and back is the identity, CRs of the text's own included.
    Check(back.TellMaxPut() == int(data.size()) && (data.empty() || !memcmp(back.Base(), data.data(), data.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the size limits; the rest is the text.
    const int max = 1 + bytes[0] % 16;
    const std::vector<char> data(reinterpret_cast<const char*>(bytes) + 1, reinterpret_cast<const char*>(bytes) + size);

    Lines(data, max);
    Lines(data, 0);
    Quoted(data, GetDefaultCStringConversion(), max);
    Quoted(data, GetNoEscConversion(), max);
    Scan(data);
    Enclosed(data, max);
    LineEnds(data);
    return 0;
}
