#include "datamodel/dmfileheader.h"

#include <cstdio>

#include "foundation/strtools.h"
#include "foundation/utlbuffer.h"

namespace
{
struct LegacyPrefix_t
{
    const char* pPrefix;
    const char* pEncoding;
};

// First match wins, so "keyvalues2_v" is tried before the flat prefix it does not cover.
constexpr LegacyPrefix_t s_LegacyPrefixes[] = {
    {"binary_v", "binary"},
    {"tpx_v", "binary"},
    {"keyvalues2_v", "keyvalues2"},
    {"keyvalues2_flat_v", "keyvalues2_flat"},
};

// Restores a buffer's text and CRLF flags when the header read ends, whichever way it ends.
class CTextModeScope
{
public:
    explicit CTextModeScope(CUtlByteBuffer& buf) : m_Buf(buf), m_bText(buf.IsText()), m_bCRLF(buf.ContainsCRLF())
    {
        m_Buf.SetTextMode(true, !m_bText || m_bCRLF);
    }
    ~CTextModeScope() { m_Buf.SetTextMode(m_bText, m_bCRLF); }

private:
    CUtlByteBuffer& m_Buf;
    bool m_bText;
    bool m_bCRLF;
};
}  // namespace

const char* LegacyVersionToEncoding(const char* pVersionText)
{
    if (!pVersionText)
        return nullptr;
    for (const LegacyPrefix_t& p : s_LegacyPrefixes)
    {
        if (K_CompareStringsN(pVersionText, p.pPrefix, K_StringLength(p.pPrefix)) == 0)
            return p.pEncoding;
    }
    return nullptr;
}

void WriteFileHeader(CUtlByteBuffer& buf, const char* pEncodingName, int nEncodingVersion, const char* pFormatName,
                     int nFormatVersion)
{
    buf.Printf("%s encoding %s %d format %s %d %s\n", "<!-- zef", pEncodingName, nEncodingVersion, pFormatName,
               nFormatVersion, "-->");
}

bool ReadFileHeader(CUtlByteBuffer& buf, DmFileHeader_t* pHeader)
{
    if (!pHeader)
        return false;
    CTextModeScope textMode(buf);

    char text[DMX_MAX_HEADER_LENGTH];
    if (buf.ReadEnclosedText("<!-- zef", "-->", text, sizeof(text)))
    {
        // The name fields are bounded; a longer name leaves its tail where the number should be and
        // the scan stops short of four fields.
        char encoding[DMX_MAX_HEADER_NAME];
        char format[DMX_MAX_HEADER_NAME];
        int nEncodingVersion = -1;
        int nFormatVersion = -1;
        if (sscanf(text, "encoding %63s %d format %63s %d", encoding, &nEncodingVersion, format, &nFormatVersion) ==
            4)
        {
            K_CopyString(pHeader->encodingName, encoding, sizeof(pHeader->encodingName));
            K_CopyString(pHeader->formatName, format, sizeof(pHeader->formatName));
            pHeader->nEncodingVersion = nEncodingVersion;
            pHeader->nFormatVersion = nFormatVersion;
            return true;
        }
    }

    buf.SeekGet(CUtlByteBuffer::SEEK_HEAD, 0);
    char version[DMX_MAX_HEADER_NAME];
    if (!buf.ReadEnclosedText("<!-- ZEFVersion", "-->", version, sizeof(version)))
        return false;
    const char* pEncoding = LegacyVersionToEncoding(version);
    if (!pEncoding)
        return false;
    K_CopyString(pHeader->encodingName, pEncoding, sizeof(pHeader->encodingName));
    K_CopyString(pHeader->formatName, version, sizeof(pHeader->formatName));
    pHeader->nEncodingVersion = 0;
    pHeader->nFormatVersion = -1;
    return true;
}
