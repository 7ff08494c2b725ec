#include "importers/qsk/dmqskserializer.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "datamodel/idatamodel.h"
#include "elements/anim/dmechannel.h"
#include "elements/anim/dmeclip.h"
#include "elements/anim/dmelog.h"
#include "elements/geometry/dmedag.h"
#include "elements/geometry/dmematerial.h"
#include "elements/geometry/dmemesh.h"
#include "elements/geometry/dmevertexdata.h"
#include "foundation/connectlists.h"
#include "foundation/dmetime.h"
#include "foundation/strtools.h"
#include "foundation/utlbuffer.h"
#include "foundation/utlindexslots.h"
#include "mathlib/quaternion.h"
#include "platform/corert/dbg.h"
#include "platform/corert/keyedhash.h"
#include "platform/public/ifilesystem.h"

namespace
{
constexpr int kLineBufferSize = 4096;
constexpr int kMaxNodeName = 511;
constexpr int kMaxPathChars = 259;
// The shortest vertex line worth planning for: "0 0 0 0 0 0 1 0 0" and a few links.
constexpr int kMinVertexLineBytes = 40;
constexpr int kMaxVertexEstimate = 1 << 26;
constexpr float kHalfPi = 1.57079632679489661923f;

enum ParserState_t
{
    STATE_PREAMBLE = 1,
    STATE_KEYWORDS,
    STATE_NODES,
    STATE_SKELETON,
    STATE_TRIANGLES,
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* SkipBlanks(const char* p)
{
    while (IsBlank(*p))
        ++p;
    return p;
}

// The text after leading blanks equals the keyword ignoring case, to its end.
bool IsKeywordLine(const char* pLine, const char* pKeyword)
{
    return K_CompareStringsNoCase(SkipBlanks(pLine), pKeyword) == 0;
}

// Field readers with the conversions' rules: each skips leading blanks first. Values past the int
// range stop at its ends.
bool ScanInt(const char*& p, int& out)
{
    const char* s = SkipBlanks(p);
    bool bNegative = false;
    if (*s == '+' || *s == '-')
        bNegative = *s++ == '-';
    if (*s < '0' || *s > '9')
        return false;
    int64_t n = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        if (n <= int64_t(INT_MAX) + 1)
            n = n * 10 + (*s - '0');
    n = bNegative ? -n : n;
    out = int(std::clamp<int64_t>(n, INT_MIN, INT_MAX));
    p = s;
    return true;
}

// A plain decimal [-]digits[.digits] at s whose value is exact in T's arithmetic: digits and power of
// ten both exact, so one division rounds correctly, as from_chars does. The end, or null for any
// other text (exponents, hex forms, long digit runs), which from_chars and the C library then read.
template <class T>
const char* ScanPlainDecimal(const char* s, T& out)
{
    static constexpr T s_Pow10[] = {T(1e0), T(1e1), T(1e2), T(1e3), T(1e4), T(1e5), T(1e6), T(1e7), T(1e8), T(1e9), T(1e10)};
    // Float: the digits within 2^24 and 10^10 (5^10 < 2^24); double: within 2^53.
    constexpr uint64_t kMaxMantissa = std::is_same_v<T, float> ? (uint64_t(1) << 24) : (uint64_t(1) << 53);
    const bool bNegative = *s == '-';
    const char* p = s + bNegative;
    uint64_t nMantissa = 0;
    int nDigits = 0;
    for (; unsigned(*p - '0') < 10 && nDigits < 19; ++p, ++nDigits)
        nMantissa = nMantissa * 10 + unsigned(*p - '0');
    int nFraction = 0;
    if (*p == '.')
    {
        ++p;
        for (; unsigned(*p - '0') < 10 && nDigits < 19; ++p, ++nDigits, ++nFraction)
            nMantissa = nMantissa * 10 + unsigned(*p - '0');
    }
    if (nDigits == 0 || nFraction > 10 || nMantissa > kMaxMantissa || unsigned(*p - '0') < 10 || (*p | 0x20) == 'e' ||
        (*p | 0x20) == 'x')
        return nullptr;
    const T value = T(nMantissa) / s_Pow10[nFraction];
    out = bNegative ? -value : value;
    return p;
}

// Plain decimal forms take the fast road; signs, hex forms and out-of-range values the C library's.
template <class T>
bool ScanReal(const char*& p, const char* pEnd, T& out)
{
    const char* s = SkipBlanks(p);
    if ((*s >= '0' && *s <= '9') || *s == '-' || *s == '.')
    {
        if (const char* pStop = ScanPlainDecimal(s, out); pStop && pStop <= pEnd)
        {
            p = pStop;
            return true;
        }
        const char* pDigits = *s == '-' ? s + 1 : s;
        const bool bHex = pDigits[0] == '0' && (pDigits[1] == 'x' || pDigits[1] == 'X');
        if (!bHex)
        {
            const std::from_chars_result r = std::from_chars(s, pEnd, out);
            if (r.ec == std::errc())
            {
                p = r.ptr;
                return true;
            }
        }
    }
    char* pStop = nullptr;
    if constexpr (std::is_same_v<T, float>)
        out = strtof_l(s, &pStop, K_ClassicLocale());
    else
        out = strtod_l(s, &pStop, K_ClassicLocale());
    if (pStop == s)
        return false;
    p = pStop;
    return true;
}

// The file's up axis from the value of an "UPAXIS" comment; -1 when the value names none.
int UpAxisFromValue(const char* pValue)
{
    if (strpbrk(pValue, "xX"))
        return 0;
    if (strpbrk(pValue, "yY"))
        return 1;
    if (strpbrk(pValue, "zZ"))
        return 2;
    return -1;
}

// "//", blanks, a key of non-blank characters up to '=', '=', a value: the value when the key is
// "UPAXIS" (ignoring case), else null.
const char* UpAxisCommentValue(const char* pComment, char (&value)[kMaxNodeName + 1])
{
    const char* p = SkipBlanks(pComment + 2);
    const char* pKey = p;
    while (*p && !IsBlank(*p) && *p != '=')
        ++p;
    const int nKeyLength = int(p - pKey);
    if (nKeyLength == 0 || nKeyLength > kMaxNodeName || *p != '=')
        return nullptr;
    p = SkipBlanks(p + 1);
    int nValueLength = 0;
    while (p[nValueLength] && !IsBlank(p[nValueLength]) && nValueLength < kMaxNodeName)
        ++nValueLength;
    if (nValueLength == 0 || nKeyLength != 6 || K_CompareStringsNoCaseN(pKey, "UPAXIS", 6) != 0)
        return nullptr;
    memcpy(value, p, size_t(nValueLength));
    value[nValueLength] = 0;
    return value;
}

// %d "<name of 1 to 511 characters>" %d
bool ScanNodeLine(const char* pLine, int& nId, char (&name)[kMaxNodeName + 1], int& nParentId)
{
    const char* p = pLine;
    if (!ScanInt(p, nId))
        return false;
    p = SkipBlanks(p);
    if (*p++ != '"')
        return false;
    int n = 0;
    while (p[n] && p[n] != '"' && n < kMaxNodeName)
        ++n;
    if (n == 0 || p[n] != '"')
        return false;
    memcpy(name, p, size_t(n));
    name[n] = 0;
    p += n + 1;
    return ScanInt(p, nParentId);
}

// The tokens of a line split on space, tab and newline.
class CTokenWalker
{
public:
    explicit CTokenWalker(const char* pLine) : m_p(pLine) {}
    // The next token's start and end, false at the end of the line.
    bool Next(const char*& pToken, const char*& pTokenEnd)
    {
        while (IsSeparator(*m_p))
            ++m_p;
        if (!*m_p)
            return false;
        pToken = m_p;
        while (*m_p && !IsSeparator(*m_p))
            ++m_p;
        pTokenEnd = m_p;
        return true;
    }

private:
    static bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n'; }
    const char* m_p;
};

// A token read as strtol and strtod read it: leading blanks (those that do not split tokens) skipped,
// 0 when no number follows within the token.
int TokenInt(const char* pToken, const char* pTokenEnd)
{
    while (pToken < pTokenEnd && IsBlank(*pToken))
        ++pToken;
    int n = 0;
    return pToken < pTokenEnd && ScanInt(pToken, n) ? n : 0;
}

float TokenFloat(const char* pToken, const char* pTokenEnd)
{
    while (pToken < pTokenEnd && IsBlank(*pToken))
        ++pToken;
    double fl = 0.0;
    return pToken < pTokenEnd && ScanReal(pToken, pTokenEnd, fl) ? float(fl) : 0.0f;
}

Matrix3x4 IdentityMatrix()
{
    Matrix3x4 m;
    SetIdentityMatrix(m);
    return m;
}

// Key of exact float bits with -0.0 folded into 0.0, so that equal keys mean == equal values.
uint32_t FloatBits(float f)
{
    // -0.0 + 0.0 is 0.0; every other value stays as it is.
    f += 0.0f;
    uint32_t n;
    memcpy(&n, &f, sizeof(n));
    return n;
}

// Values and names come from the file: keyed hashes, so that it cannot crowd them into one run of
// slots.
template <int nFloats>
uint32_t HashFloats(const float* p)
{
    static_assert(nFloats >= 1 && nFloats <= 4, "two words of float bits");
    uint64_t words[2] = {0, 0};
    for (int i = 0; i < nFloats; ++i)
        words[i / 2] |= uint64_t(FloatBits(p[i])) << (32 * (i % 2));
    return uint32_t(KeyedHashWords(words[0], words[1]));
}

template <class T>
constexpr int FloatCount()
{
    return int(sizeof(T) / sizeof(float));
}

// Room for nMore further entries, doubling: false when memory ran out (the vector is as it was).
template <class T>
bool RoomFor(CUtlVector<T>& values, int nMore)
{
    const int64_t nNeeded = int64_t(values.Count()) + nMore;
    if (nNeeded <= values.NumAllocated())
        return true;
    const int64_t nRoom = std::max(nNeeded, std::max<int64_t>(64, int64_t(values.NumAllocated()) * 2));
    return nRoom <= INT_MAX && values.EnsureCapacity(int(nRoom));
}

uint32_t HashText(const char* p)
{
    return uint32_t(KeyedHash(p, strlen(p)));
}

// The values of one field, each kept once: a value equal (==) to an earlier one gets the earlier
// one's index. Values holding a NaN never match.
template <class T>
class CUniqueValues
{
public:
    // The index of the first equal value, or of the value appended now; bAdded tells which.
    int FindOrAdd(const T& value, bool& bAdded)
    {
        const float* pFloats = reinterpret_cast<const float*>(&value);
        if (!HasNaN(pFloats))
        {
            if (!m_Slots.Reserve(m_Values.Count() + 1))
                Error("CUniqueValues: out of memory\n");
            const int nFound = m_Slots.FindOrAdd(
                HashFloats<FloatCount<T>()>(pFloats), [&](int i) { return m_Values[i] == value; }, m_Values.Count());
            if (nFound >= 0)
            {
                bAdded = false;
                return nFound;
            }
        }
        bAdded = true;
        return m_Values.AddToTail(value);
    }
    // Room for nMore values, so that FindOrAdd needs no memory it may not get; false when memory ran out.
    bool Reserve(int nMore) { return RoomFor(m_Values, nMore) && m_Slots.Reserve(m_Values.Count() + nMore); }
    CUtlVector<T>& Values() { return m_Values; }
    void Purge()
    {
        m_Values.Purge();
        m_Slots.Purge();
    }

private:
    static bool HasNaN(const float* pFloats)
    {
        for (int i = 0; i < FloatCount<T>(); ++i)
            if (std::isnan(pFloats[i]))
                return true;
        return false;
    }

    CUtlVector<T> m_Values;
    CUtlIndexSlots m_Slots;
};
}  // namespace

// QSK text a line at a time, from memory or from a file read a block at a time. Each '\r', each '\n'
// and each NUL ends a line; a line longer than the line buffer is cut and its rest skipped. A line
// of a file that lies whole in the block is handed out where it lies, its end byte overwritten by
// the terminator, so the text is not copied again on its way to the parsers.
class CQskLineReader
{
public:
    CQskLineReader(const char* pText, int64_t nBytes) : m_pCur(pText), m_pEnd(pText + nBytes) {}
    // The first nBytes of the file.
    CQskLineReader(FileHandle_t hFile, int64_t nBytes) : m_hFile(hFile), m_nFileBytes(nBytes)
    {
        // Without the memory for a block nothing is read, and the file is refused as cut off.
        m_Block.SetCountUninitialized(
            int(std::min<int64_t>(std::max<int64_t>(nBytes, 1), CDmQskSerializer::kReadBlockBytes)));
    }

    // The next line without its end, terminated; false at the end of the text.
    bool NextLine(char*& pLine, int& nChars)
    {
        int n = 0;
        bool bAny = false;
        for (;;)
        {
            if (m_pCur == m_pEnd && !Refill())
                break;
            bAny = true;
            const char* p = FindLineEnd(m_pCur, m_pEnd);
            const bool bEnded = p < m_pEnd;
            if (n == 0 && bEnded && m_hFile)
            {
                char* pStart = m_Block.Base() + (m_pCur - m_Block.Base());
                const int nLength = int(std::min<int64_t>(p - m_pCur, kLineBufferSize - 1));
                pStart[nLength] = 0;
                m_pCur = p + 1;
                pLine = pStart;
                nChars = nLength;
                return true;
            }
            const int nTake = int(std::min<int64_t>(p - m_pCur, kLineBufferSize - 1 - n));
            memcpy(m_Line + n, m_pCur, size_t(nTake));
            n += nTake;
            m_pCur = bEnded ? p + 1 : p;
            if (bEnded)
                break;
        }
        m_Line[n] = 0;
        pLine = m_Line;
        nChars = n;
        return bAny;
    }

    int64_t BytesRead() const { return m_nBytesRead; }

private:
    bool Refill()
    {
        const int nWant = int(std::min<int64_t>(m_nFileBytes - m_nBytesRead, m_Block.Count()));
        const int n = m_hFile && nWant > 0 ? g_pFullFileSystem->Read(m_Block.Base(), nWant, m_hFile) : 0;
        if (n <= 0)
            return false;
        m_nBytesRead += n;
        m_pCur = m_Block.Base();
        m_pEnd = m_pCur + n;
        return true;
    }

    // The first '\n', '\r' or NUL in [p, pEnd), else pEnd.
    static const char* FindLineEnd(const char* p, const char* pEnd)
    {
        static constexpr struct LineEnds_t
        {
            bool m_bEnd[256] = {};
            constexpr LineEnds_t() { m_bEnd[0] = m_bEnd[unsigned('\n')] = m_bEnd[unsigned('\r')] = true; }
        } s_LineEnds;
        while (p < pEnd && !s_LineEnds.m_bEnd[static_cast<unsigned char>(*p)])
            ++p;
        return p;
    }

    const char* m_pCur = nullptr;
    const char* m_pEnd = nullptr;
    char m_Line[kLineBufferSize];
    FileHandle_t m_hFile = nullptr;
    int64_t m_nFileBytes = 0;
    CUtlVector<char> m_Block;
    int64_t m_nBytesRead = 0;
};

// The mesh's vertex data and faces as the triangles add them, written into the elements at once
// when parsing ends: attribute edits one vertex at a time would dominate large files.
struct QskMeshData
{
    struct FaceSetFaces_t
    {
        CDmeFaceSet* m_pFaceSet;
        CUtlString m_Material;
        CUtlVector<int> m_Faces;
    };

    CDmeMesh* m_pMesh = nullptr;
    CUniqueValues<Vector> m_Positions;
    CUniqueValues<Vector> m_Normals;
    CUniqueValues<Vector2D> m_TexCoords;
    CUtlVector<float> m_JointWeights;
    CUtlVector<int> m_JointIndices;
    CUtlVector<int> m_PositionIndices;
    CUtlVector<int> m_NormalIndices;
    CUtlVector<int> m_TexCoordIndices;
    // One entry per face set of the mesh, found by its material's name: a file may name a material
    // of its own on every triangle.
    CUtlVector<FaceSetFaces_t> m_FaceSets;
    CUtlIndexSlots m_FaceSetsByMaterial;

    // The face set the last triangle went to, and its material name.
    CUtlString m_LastMaterial;
    int m_nLastFaceSet = -1;
    // Vertices the text could hold: room planned for the index arrays and the first face set's faces.
    int m_nVertexEstimate = 0;
    // A triangle found no memory: the read stops and the file is refused.
    bool m_bOutOfMemory = false;

    // The entry of the material's face set, -1 when it has none yet.
    int FindFaceSet(const char* pMaterial) const
    {
        return m_FaceSetsByMaterial.Find(
            HashText(pMaterial), [&](int i) { return !K_CompareStrings(m_FaceSets[i].m_Material.Get(), pMaterial); });
    }
    // Room for one more entry, so that AddFaceSet cannot fail; false when memory ran out.
    bool ReserveFaceSet()
    {
        return RoomFor(m_FaceSets, 1) && m_FaceSetsByMaterial.Reserve(m_FaceSets.Count() + 1);
    }
    // The new entry's index; its room was reserved.
    int AddFaceSet(CDmeFaceSet* pFaceSet, const char* pMaterial)
    {
        const int i = m_FaceSets.AddToTail();
        m_FaceSets[i].m_pFaceSet = pFaceSet;
        m_FaceSets[i].m_Material = pMaterial;
        m_FaceSetsByMaterial.Add(HashText(pMaterial), i);
        // Most files have few materials: the first face set gets room for every vertex the text could
        // hold (pages never written are never touched), later ones grow as they fill.
        if (i == 0)
            m_FaceSets[i].m_Faces.EnsureCapacity(int(std::min<int64_t>(int64_t(m_nVertexEstimate) / 3 * 4, INT_MAX)));
        return i;
    }
};

// QskVertex, QskTriangle, nodes -------------------------------------------------------------------

float CQskNonFiniteValues::Zeroed(int nLine)
{
    if (m_nCount++ == 0)
        m_nFirstLine = nLine;
    return 0.0f;
}

void CQskNonFiniteValues::Report(const char* pFileName) const
{
    if (m_nCount)
        Warning("Warning! %s(%d) : values that are no finite numbers are read as 0 (%d in the file, the first on this line)\n",
                pFileName, m_nFirstLine, m_nCount);
}

bool QskVertex::operator==(const QskVertex& other) const
{
    if (!(m_Position == other.m_Position) || !(m_Normal == other.m_Normal) || !(m_TexCoord == other.m_TexCoord) ||
        m_nLinkCount != other.m_nLinkCount)
        return false;
    for (int i = 0; i < m_nLinkCount && i < 3; ++i)
        if (m_Links[i].m_nJointIndex != other.m_Links[i].m_nJointIndex ||
            m_Links[i].m_flWeight != other.m_Links[i].m_flWeight)
            return false;
    return true;
}

void QskTriangle::Empty()
{
    m_nVertexCount = 0;
    for (QskVertex& v : m_Vertices)
    {
        v.m_nLinkCount = 0;
        for (QskLink& link : v.m_Links)
            link = QskLink{-1, 0.0f};
    }
}

bool QskNodeIdLess(const QskNode& a, const QskNode& b)
{
    return a.m_nKey < b.m_nKey;
}

bool QskNodeParentLess(const QskNode& a, const QskNode& b)
{
    if (a.m_nParentId >= 0)
        return a.m_nParentId < b.m_nParentId;
    return a.m_nId < b.m_nId;
}

namespace
{
const QskNode* FindNode(const QskNodeMap_t& nodes, int nId)
{
    QskNode search;
    search.m_nKey = nId;
    const int i = nodes.Find(search);
    return i == QskNodeMap_t::InvalidIndex() ? nullptr : &nodes[i];
}

// Stable merge sort: a right entry goes first only when it is less than the left one.
void MergeSortByParent(CUtlVector<QskNode*>& list, int nFirst, int nCount, CUtlVector<QskNode*>& scratch)
{
    if (nCount < 2)
        return;
    const int nLeft = nCount / 2;
    MergeSortByParent(list, nFirst, nLeft, scratch);
    MergeSortByParent(list, nFirst + nLeft, nCount - nLeft, scratch);
    int l = nFirst, r = nFirst + nLeft;
    const int nLeftEnd = r, nRightEnd = nFirst + nCount;
    scratch.RemoveAll();
    while (l < nLeftEnd && r < nRightEnd)
        scratch.AddToTail(QskNodeParentLess(*list[r], *list[l]) ? list[r++] : list[l++]);
    while (l < nLeftEnd)
        scratch.AddToTail(list[l++]);
    while (r < nRightEnd)
        scratch.AddToTail(list[r++]);
    for (int i = 0; i < nCount; ++i)
        list[nFirst + i] = scratch[i];
}

// The sorted list with every node moved behind its parent where the sort put it before: at each
// step the earliest node whose parent is placed (or that has no parent node in the map) comes next.
// A list that has parents first already stays as it is; nodes on a parent cycle come last.
void PlaceParentsFirst(const QskNodeMap_t& nodes, CUtlVector<QskNode*>& list)
{
    const int n = list.Count();
    for (int i = 0; i < n; ++i)
        list[i]->m_nJointIndex = i;
    CUtlVector<CUtlVector<int>> children;
    children.SetCount(n);
    CUtlVector<int> ready;
    for (int i = 0; i < n; ++i)
    {
        const QskNode& node = *list[i];
        const QskNode* pParent = node.m_nParentId == node.m_nId ? nullptr : FindNode(nodes, node.m_nParentId);
        if (pParent && pParent->m_nJointIndex >= 0)
            children[pParent->m_nJointIndex].AddToTail(i);
        else
            ready.AddToTail(i);
    }
    const auto later = [](int a, int b) { return a > b; };
    std::make_heap(ready.begin(), ready.end(), later);

    CUtlVector<QskNode*> ordered;
    while (ready.Count())
    {
        std::pop_heap(ready.begin(), ready.end(), later);
        const int i = ready.Tail();
        ready.Remove(ready.Count() - 1);
        ordered.AddToTail(list[i]);
        list[i]->m_nJointIndex = -1;
        for (int c : children[i])
        {
            ready.AddToTail(c);
            std::push_heap(ready.begin(), ready.end(), later);
        }
    }
    for (int i = 0; i < n; ++i)
        if (list[i]->m_nJointIndex >= 0)
            ordered.AddToTail(list[i]);
    list.Swap(ordered);
}
}  // namespace

int GetNodeJointIndex(const QskNodeMap_t& nodes, int nId)
{
    const QskNode* pNode = FindNode(nodes, nId);
    if (!pNode)
    {
        Error("Error! Invalid node id %d looked up\n", nId);
    }
    return pNode->m_nJointIndex;
}

namespace
{
// The links of a vertex line from the token after the written link count on (token 9, which is not
// used); a last id without a weight is ignored. jointIndex maps a node id to its joint index.
template <class JointIndexFn>
void ReadBoneLinks(CTokenWalker& tokens, JointIndexFn&& jointIndex, int nParentId, QskVertex* pVertex,
                   const char* pFileName, int nLine, CQskNonFiniteValues& nonFinite)
{
    const char *pToken = nullptr, *pTokenEnd = nullptr;
    if (!tokens.Next(pToken, pTokenEnd))
        return;
    // The three largest weights, equal weights in line order: the only ones a vertex keeps.
    QskLink links[3];
    int nLinks = 0;
    {
        const char *pWeight = nullptr, *pWeightEnd = nullptr;
        do
        {
            if (!tokens.Next(pWeight, pWeightEnd))
                break;
            const int nId = TokenInt(pToken, pTokenEnd);
            const float flWeight = nonFinite.Keep(TokenFloat(pWeight, pWeightEnd), nLine);
            if (nId < 0 || flWeight < 1e-6f)
                continue;
            const int nJointIndex = jointIndex(nId);
            if (nJointIndex < 0)
            {
                Error("%s(%d) : triangle error : ignoring unknown joint id(%d) with actual id(%d) for vertex weight\n",
                      pFileName, nLine, nId, nJointIndex);
                continue;
            }
            int i = 0;
            while (i < nLinks && links[i].m_flWeight >= flWeight)
                ++i;
            if (i == 3)
                continue;
            for (int k = std::min(nLinks, 2); k > i; --k)
                links[k] = links[k - 1];
            links[i] = QskLink{nJointIndex, flWeight};
            nLinks = std::min(nLinks + 1, 3);
        } while (tokens.Next(pToken, pTokenEnd));
    }

    pVertex->m_nLinkCount = nLinks;
    float flSum = 0.0f;
    for (int i = 0; i < pVertex->m_nLinkCount; ++i)
    {
        pVertex->m_Links[i] = links[i];
        flSum += links[i].m_flWeight;
    }
    if (pVertex->m_nLinkCount > 0 && flSum > 1e-6f)
    {
        if (__builtin_expect(std::isfinite(flSum), 1))
        {
            for (int i = 0; i < pVertex->m_nLinkCount; ++i)
                if (pVertex->m_Links[i].m_nJointIndex >= 0)
                    pVertex->m_Links[i].m_flWeight /= flSum;
            return;
        }
        // Weights near the float range can pass it together: then their share is taken in double.
        double flWideSum = 0.0;
        for (int i = 0; i < pVertex->m_nLinkCount; ++i)
            flWideSum += pVertex->m_Links[i].m_flWeight;
        for (int i = 0; i < pVertex->m_nLinkCount; ++i)
            if (pVertex->m_Links[i].m_nJointIndex >= 0)
                pVertex->m_Links[i].m_flWeight = float(pVertex->m_Links[i].m_flWeight / flWideSum);
        return;
    }

    const int j = jointIndex(nParentId);
    pVertex->m_Links[0] = j >= 0 ? QskLink{j, 1.0f} : QskLink{-1, 0.0f};
    pVertex->m_nLinkCount = j >= 0 ? 1 : 0;
    pVertex->m_Links[1] = QskLink{-1, 0.0f};
    pVertex->m_Links[2] = QskLink{-1, 0.0f};
}

// Joint indices by node id for the ids a table can hold, as GetNodeJointIndex gives them: a vertex
// line looks up several per line. Rebuilt after the nodes or their joint indices change.
class CJointIndexCache
{
public:
    void Invalidate() { m_bValid = false; }
    int Lookup(const QskNodeMap_t& nodes, int nId)
    {
        if (!m_bValid)
            Build(nodes);
        if (nId >= 0 && nId < m_Table.Count() && m_Table[nId] != kNoNode)
            return m_Table[nId];
        return GetNodeJointIndex(nodes, nId);
    }

private:
    static constexpr int kNoNode = INT_MIN;
    static constexpr int kMaxTable = 1 << 16;
    void Build(const QskNodeMap_t& nodes)
    {
        int nMaxId = -1;
        for (int i = 0; i < int(nodes.MaxElement()); ++i)
            if (nodes.IsValidIndex(i) && nodes[i].m_nId < kMaxTable)
                nMaxId = std::max(nMaxId, nodes[i].m_nId);
        m_Table.SetCount(nMaxId + 1);
        for (int& n : m_Table)
            n = kNoNode;
        for (int i = 0; i < int(nodes.MaxElement()); ++i)
            if (nodes.IsValidIndex(i) && nodes[i].m_nId >= 0 && nodes[i].m_nId < kMaxTable)
                m_Table[nodes[i].m_nId] = nodes[i].m_nJointIndex;
        m_bValid = true;
    }

    CUtlVector<int> m_Table;
    bool m_bValid = false;
};
}  // namespace

// The reader ----------------------------------------------------------------------------------------

CDmQskSerializer::CDmQskSerializer()
{
    SetUpAxis(1);
}

CDmQskSerializer::~CDmQskSerializer()
{
    delete m_pMeshData;
}

void CDmQskSerializer::SetUpAxis(int nAxis)
{
    m_nUpAxis = std::clamp(nAxis, 0, 2);
    switch (m_nUpAxis)
    {
    case 0:
        RadianAnglesToMatrix(RadianAngles(-kHalfPi, kHalfPi, 0.0f), m_UpAxisMatrix);
        break;
    case 2:
        RadianAnglesToMatrix(RadianAngles(-kHalfPi, 0.0f, 0.0f), m_UpAxisMatrix);
        break;
    default:
        m_UpAxisMatrix = IdentityMatrix();
        break;
    }
    InverseTransposeMatrix(m_UpAxisMatrix, m_NormalMatrix);
}

bool CDmQskSerializer::Unserialize(CUtlByteBuffer& buf, const char*, int, const char*, int, DmFileId_t fileid,
                                   DmIdConflictMode_t, CDmElement** ppRoot)
{
    if (!ppRoot)
        return false;
    const char* pFileName = g_pDataModel->GetFileName(fileid);
    CUtlString fileName(pFileName && *pFileName ? pFileName : "utlBuffer");
    K_ReplaceSlashes(fileName.GetForModify(), '/');
    *ppRoot = Parse(buf, fileid, fileName.Get());
    return *ppRoot != nullptr;
}

CDmElement* CDmQskSerializer::ReadQSK(const char* pPath, int)
{
    // A path that does not fit is refused rather than cut, which would read another file.
    if (!pPath || K_StringLength(pPath) > kMaxPathChars || !g_pFullFileSystem)
        return nullptr;
    CUtlString fileName(pPath);
    K_ReplaceSlashes(fileName.GetForModify(), '/');

    // Read a block at a time: the whole text in memory would be the largest part of the peak.
    FileHandle_t hFile = g_pFullFileSystem->Open(fileName.Get(), "rb");
    if (!hFile)
        return nullptr;
    const int64_t nSize = g_pFullFileSystem->Size(hFile);
    CQskLineReader lines(hFile, nSize);
    const DmFileId_t fileid = g_pDataModel->FindOrCreateFileId(pPath);
    CDmElement* pRoot = ParseLines(lines, nSize, fileid, fileName.Get());
    g_pFullFileSystem->Close(hFile);
    if (lines.BytesRead() != nSize)
    {
        // The file could not be read to its end: as unreadable as one that does not open.
        g_pDataModel->UnloadFile(fileid);
        return nullptr;
    }
    return pRoot;
}

CUtlString CDmQskSerializer::CleanNodeName(const char* pName) const
{
    char name[kMaxPathChars + 1];
    K_CopyString(name, pName, sizeof(name));
    int nLength = K_StringLength(name);
    if (nLength > 0 && name[nLength - 1] == '"')
        name[--nLength] = 0;
    const char* p = name[0] == '"' ? name + 1 : name;

    CUtlString result;
    if (m_bNodeNameIsFileBase)
    {
        char base[kMaxPathChars + 1];
        K_ExtractFileBaseName(p, base, sizeof(base));
        result = base;
    }
    else
    {
        result = p;
    }
    if (!m_RemovePrefix.IsEmpty() &&
        K_CompareStringsNoCaseN(result.Get(), m_RemovePrefix.Get(), m_RemovePrefix.Length()) == 0)
        result = CUtlString(result.Get() + m_RemovePrefix.Length());
    if (!m_AddPrefix.IsEmpty())
    {
        CUtlString prefixed(m_AddPrefix);
        prefixed.Append(result.Get());
        result = prefixed;
    }
    return result;
}

CDmElement* CDmQskSerializer::Parse(CUtlByteBuffer& buf, DmFileId_t fileid, const char* pFileName)
{
    const int64_t nBytes = std::max(0, buf.TellPut() - buf.TellGet());
    CQskLineReader lines(static_cast<const char*>(buf.Base()) + buf.TellGet(), nBytes);
    return ParseLines(lines, nBytes, fileid, pFileName);
}

CDmElement* CDmQskSerializer::ParseLines(CQskLineReader& lines, int64_t nTextBytes, DmFileId_t fileid,
                                         const char* pFileName)
{
    // Elements made before the first line.
    CDmElement* pRoot = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "root", fileid));
    CDmeModel* pModel = GetElement<CDmeModel>(g_pDataModel->CreateElement("DmeModel", "model", fileid));
    if (!pRoot || !pModel)
        return pRoot;
    char name[kMaxPathChars + 1];
    K_ExtractFileBaseName(pFileName, name, sizeof(name));
    if (name[0])
        pModel->SetName(name);
    else
        K_CopyString(name, "anim", sizeof(name));
    pRoot->FindOrAddAttribute("skeleton", AT_ELEMENT)->SetValue(pModel->GetHandle());
    if (!m_bAnimation)
        pRoot->FindOrAddAttribute("model", AT_ELEMENT)->SetValue(pModel->GetHandle());
    CDmeChannelsClip* pClip = m_bAnimation ? FindOrCreateAnimation(pRoot, name) : nullptr;

    delete m_pMeshData;
    m_pMeshData = new QskMeshData;
    m_NonFinite = CQskNonFiniteValues();
    // Room for as many vertices as the text could hold, so that large files do not regrow the
    // index arrays; pages never written are never touched.
    const int nVertexEstimate = int(std::min<int64_t>(nTextBytes / kMinVertexLineBytes, kMaxVertexEstimate));
    m_pMeshData->m_nVertexEstimate = nVertexEstimate;
    m_pMeshData->m_PositionIndices.EnsureCapacity(nVertexEstimate);
    m_pMeshData->m_NormalIndices.EnsureCapacity(nVertexEstimate);
    m_pMeshData->m_TexCoordIndices.EnsureCapacity(nVertexEstimate);

    QskNodeMap_t nodes(0, 0, QskNodeIdLess);
    CJointIndexCache jointIndices;
    QskTriangle triangle;
    triangle.Empty();
    CUtlString material;
    CDmeMesh* pMesh = nullptr;
    int nState = STATE_PREAMBLE;
    int nLine = 0;
    int nPreambleErrors = 0;
    int nFileUpAxis = 2;
    int nFrame = 0;
    bool bSeenTime = false;

    char* line = nullptr;
    int nChars = 0;
    bool bStop = false;
    while (!bStop && lines.NextLine(line, nChars))
    {
        ++nLine;
        if (!*SkipBlanks(line))
            continue;

        switch (nState)
        {
        case STATE_PREAMBLE:
        {
            const char* p = SkipBlanks(line);
            if (p[0] == '/' && p[1] == '/')
            {
                char value[kMaxNodeName + 1];
                if (const char* pValue = UpAxisCommentValue(p, value))
                {
                    const int nAxis = UpAxisFromValue(pValue);
                    if (nAxis >= 0)
                        nFileUpAxis = nAxis;
                }
            }
            else if (K_CompareStringsNoCaseN(p, "version", 7) == 0)
            {
                if (m_nUpAxis != nFileUpAxis)
                    Warning("Importer UpAxis (%d) is different from UpAxis in QSK data (%d), using value found in "
                            "QSK/RZ\n",
                            m_nUpAxis, nFileUpAxis);
                SetUpAxis(nFileUpAxis);
                nState = STATE_KEYWORDS;
            }
            else
            {
                Error("%s(%d) : preamble error : expecting comment: \"%s\"\n", pFileName, nLine, line);
                if (++nPreambleErrors >= 11)
                {
                    Error("%s(%d) : preamble error : too many errors, not an QSK file, aborting\n", pFileName, nLine);
                    bStop = true;
                }
            }
            break;
        }

        case STATE_KEYWORDS:
            if (IsKeywordLine(line, "nodes"))
                nState = STATE_NODES;
            else if (IsKeywordLine(line, "skeleton"))
                nState = STATE_SKELETON;
            else if (IsKeywordLine(line, "triangles"))
                nState = STATE_TRIANGLES;
            break;

        case STATE_NODES:
            if (IsKeywordLine(line, "end"))
            {
                BuildJoints(nodes, pModel, pClip, pFileName);
                jointIndices.Invalidate();
                nState = STATE_KEYWORDS;
            }
            else if (m_bImportSkeleton)
            {
                int nId = 0, nParentId = 0;
                char nodeName[kMaxNodeName + 1];
                if (ScanNodeLine(SkipBlanks(line), nId, nodeName, nParentId))
                {
                    const CUtlString cleaned = CleanNodeName(nodeName);
                    AddNode(nodes, QskNodeLine{nId, cleaned.Get(), nParentId, pFileName, nLine});
                    jointIndices.Invalidate();
                }
                else
                {
                    Warning("Warning! Ignoring malformed skeleton line: %s\n", line);
                }
            }
            break;

        case STATE_SKELETON:
        {
            if (IsKeywordLine(line, "end"))
            {
                nState = STATE_KEYWORDS;
                break;
            }
            const char* p = line;
            int nTimeFrame = 0;
            if (m_bAnimation && strncmp(line, "time", 4) == 0 && (p = line + 4, ScanInt(p, nTimeFrame)))
            {
                nFrame = nTimeFrame;
                if (!bSeenTime)
                {
                    bSeenTime = true;
                    SetClipStart(pClip, nFrame);
                }
                break;
            }
            p = line;
            int nId = 0;
            Vector position;
            RadianAngles angles;
            if (ScanInt(p, nId) && ScanReal(p, line + nChars, position.x) && ScanReal(p, line + nChars, position.y) &&
                ScanReal(p, line + nChars, position.z) && ScanReal(p, line + nChars, angles.x) &&
                ScanReal(p, line + nChars, angles.y) && ScanReal(p, line + nChars, angles.z) && m_bImportSkeleton)
            {
                m_NonFinite.KeepEach(nLine, position.x, position.y, position.z, angles.x, angles.y, angles.z);
                ParseSkeletonLine(nodes, nFrame, nId, position, angles, pFileName, nLine);
            }
            break;
        }

        case STATE_TRIANGLES:
        {
            if (IsKeywordLine(line, "end"))
            {
                triangle.Empty();
                nState = STATE_KEYWORDS;
                break;
            }
            const char* p = line;
            const char* const pLineEnd = line + nChars;
            int nParentId = 0;
            Vector position, normal;
            Vector2D uv;
            // Whether the nine fields are the line's first nine tokens, so that the links are read on
            // from where the fields end instead of from the line's start.
            bool bFieldsAreTokens = true;
            const auto field = [&](auto scan) {
                const char* q = p;
                while (*q == ' ' || *q == '\t')
                    ++q;
                bFieldsAreTokens = bFieldsAreTokens && !IsBlank(*q);
                if (!scan())
                    return false;
                bFieldsAreTokens = bFieldsAreTokens && (*p == ' ' || *p == '\t' || !*p);
                return true;
            };
            const auto real = [&](float& out) { return field([&] { return ScanReal(p, pLineEnd, out); }); };
            if (field([&] { return ScanInt(p, nParentId); }) && real(position.x) && real(position.y) &&
                real(position.z) && real(normal.x) && real(normal.y) && real(normal.z) && real(uv.x) && real(uv.y))
            {
                if (triangle.m_nVertexCount >= 3)
                {
                    Error("%s(%d) : triangle error : Too many vertices in triangle\n", pFileName, nLine);
                    break;
                }
                m_NonFinite.KeepEach(nLine, position.x, position.y, position.z, normal.x, normal.y, normal.z, uv.x, uv.y);
                QskVertex& vertex = triangle.m_Vertices[triangle.m_nVertexCount++];
                vertex.m_TexCoord = uv;
                if (m_nUpAxis == 1)
                {
                    vertex.m_Position = position;
                    vertex.m_Normal = normal;
                }
                else
                {
                    RotateVector(position, m_UpAxisMatrix, vertex.m_Position);
                    RotateVector(normal, m_NormalMatrix, vertex.m_Normal);
                }
                if (m_bImportSkeleton && bFieldsAreTokens)
                {
                    for (QskLink& link : vertex.m_Links)
                        link = QskLink{-1, 0.0f};
                    // Token 9, the written link count, is passed; the pairs follow.
                    CTokenWalker tokens(p);
                    const char *pToken = nullptr, *pTokenEnd = nullptr;
                    if (tokens.Next(pToken, pTokenEnd))
                        ReadBoneLinks(
                            tokens, [&](int nId) { return jointIndices.Lookup(nodes, nId); }, nParentId, &vertex,
                            pFileName, nLine, m_NonFinite);
                }
                else if (m_bImportSkeleton)
                {
                    ParseBoneLinks(nodes, nParentId, &vertex, line, pFileName, nLine);
                }
                if (!pMesh)
                {
                    pMesh = CreateMesh(pModel, pFileName);
                    if (!pMesh)
                    {
                        Error("%s(%d) : Couldn't create DmeMesh\n", pFileName, nLine);
                        bStop = true;
                        break;
                    }
                }
                AddTriangle(pMesh, material.Get(), &triangle, pFileName, nLine);
                // AddTriangle said what memory ran out for.
                bStop = m_pMeshData->m_bOutOfMemory;
            }
            else
            {
                char token[1025];
                p = SkipBlanks(line);
                int n = 0;
                while (p[n] && !IsBlank(p[n]) && n < 1024)
                    ++n;
                if (n == 0)
                {
                    Error("%s(%d) : triangle error : unexpected data in triangles\n", pFileName, nLine);
                }
                else
                {
                    memcpy(token, p, size_t(n));
                    token[n] = 0;
                    K_RemoveExtension(token, token, sizeof(token));
                    // Exporters repeat the material before every triangle.
                    if (K_CompareStrings(material.Get(), token) != 0)
                        material = token;
                }
                triangle.Empty();
            }
            break;
        }

        default:
            Error("%s(%d) : parser error : unknown parser state\n", pFileName, nLine);
            nState = STATE_KEYWORDS;
            break;
        }
    }

    const bool bOutOfMemory = m_pMeshData->m_bOutOfMemory;
    if (!bOutOfMemory)
    {
        FinishParse(nodes, pModel, pClip, nFrame);
        m_NonFinite.Report(pFileName);
    }
    nodes.Purge();
    delete m_pMeshData;
    m_pMeshData = nullptr;
    if (bOutOfMemory)
    {
        g_pDataModel->UnloadFile(fileid);
        return nullptr;
    }
    return pRoot;
}

// What the lines build ------------------------------------------------------------------------------

bool CDmQskSerializer::AddNode(QskNodeMap_t& nodes, const QskNodeLine& node)
{
    if (node.m_nId < 0)
    {
        Error("Error! %s(%d) : node error : invalid node id %d, must be >= 0: Line '%d \"%s\" %d'\n", node.m_pFileName,
              node.m_nLine, node.m_nId, node.m_nId, node.m_pName, node.m_nParentId);
        return false;
    }
    if (FindNode(nodes, node.m_nId))
    {
        Error("Error! %s(%d) : node error : node id %d already defined\n", node.m_pFileName, node.m_nLine, node.m_nId);
        return false;
    }
    QskNode entry;
    entry.m_nKey = node.m_nId;
    entry.m_nId = node.m_nId;
    entry.m_nJointIndex = -1;
    entry.m_Name = node.m_pName;
    entry.m_nParentId = std::max(node.m_nParentId, -1);
    entry.m_nLine = node.m_nLine;
    entry.m_pJoint = nullptr;
    nodes.Insert(entry);
    return true;
}

void CDmQskSerializer::BuildJoints(QskNodeMap_t& nodes, CDmeModel* pModel, CDmeChannelsClip* pClip,
                                   const char* pFileName)
{
    // Storage order is the order the nodes were added.
    CUtlVector<QskNode*> list;
    for (int i = 0; i < int(nodes.MaxElement()); ++i)
        if (nodes.IsValidIndex(i))
            list.AddToTail(&nodes[i]);
    CUtlVector<QskNode*> scratch;
    MergeSortByParent(list, 0, list.Count(), scratch);
    // Sorting by parent id alone can put a child before its parent (3 under 7 under 9).
    PlaceParentsFirst(nodes, list);

    for (int i = 0; i < list.Count(); ++i)
        list[i]->m_nJointIndex = i;
    for (int i = 0; i < list.Count(); ++i)
        CreateJoint(pClip, pFileName, nodes, pModel, list[i]);
}

bool CDmQskSerializer::CreateJoint(CDmeChannelsClip* pClip, const char* pFileName, QskNodeMap_t& nodes,
                                   CDmeModel* pModel, QskNode* pNode)
{
    const DmElementHandle_t hJoint =
        g_pDataModel->CreateElement("DmeJoint", pNode->m_Name.Get(), pModel->GetFileId());
    CDmeJoint* pJoint = GetElement<CDmeJoint>(hJoint);
    if (!pJoint)
    {
        Error("%s(%d) : node error : can't create joint %d(%s)\n", pFileName, pNode->m_nLine, pNode->m_nId,
              pNode->m_Name.Get());
        return false;
    }

    if (pNode->m_nParentId == -1)
    {
        pModel->AddChild(pJoint);
        CDmAttribute* pRootJoint = pJoint->FindOrAddAttribute("__rootJoint", AT_BOOL);
        pRootJoint->AddFlag(FATTRIB_DONTSAVE);
        pRootJoint->SetValue(true);
    }
    else if (pNode->m_nParentId == pNode->m_nId)
    {
        Error("%s(%d) : node error : joint %d(%s) is its own parent\n", pFileName, pNode->m_nLine, pNode->m_nId,
              pNode->m_Name.Get());
        g_pDataModel->DestroyElement(hJoint);
        return false;
    }
    else
    {
        const QskNode* pParent = FindNode(nodes, pNode->m_nParentId);
        if (!pParent || !pParent->m_pJoint)
        {
            Error("%s(%d) : node error : joint %d(%s) has invalid parentId (%d)\n", pFileName, pNode->m_nLine,
                  pNode->m_nId, pNode->m_Name.Get(), pNode->m_nParentId);
            if (!pParent)
            {
                g_pDataModel->DestroyElement(hJoint);
                return false;
            }
        }
        else
        {
            pParent->m_pJoint->AddChild(pJoint);
        }
    }

    if (pClip)
        CreateJointChannels(pClip, pJoint);

    pNode->m_pJoint = pJoint;
    pModel->AddJoint(pJoint);
    return true;
}

void CDmQskSerializer::ParseSkeletonLine(QskNodeMap_t& nodes, int nFrame, int nId, const Vector& position,
                                         const RadianAngles& angles, const char* pFileName, int nLine)
{
    const QskNode* pNode = FindNode(nodes, nId);
    if (!pNode)
    {
        Error("%s(%d) : skeleton error : can't find joint %d\n", pFileName, nLine, nId);
        return;
    }
    CDmeJoint* pJoint = pNode->m_pJoint;
    if (!pJoint)
    {
        Error("%s(%d) : skeleton error : no dmedag created for can't find joint %d (%s)\n", pFileName, nLine, nId,
              pNode->m_Name.Get());
        return;
    }
    CDmeTransform* pTransform = pJoint->GetTransform();
    if (!pTransform)
        return;

    Quaternion q;
    RadianAnglesToQuaternion(angles, q);
    if (pJoint->GetValueOrDefault<bool>("__rootJoint", false) && m_nUpAxis != 1)
    {
        RadianAngles qAngles;
        QuaternionToRadianAngles(q, qAngles);
        Matrix3x4 m, rotated;
        RadianAnglesPositionToMatrix(qAngles, position, m);
        ConcatenateTransforms(m_UpAxisMatrix, m, rotated);
        pTransform->SetTransform(rotated);
    }
    else
    {
        pTransform->SetPosition(position);
        pTransform->SetOrientation(q);
    }

    if (m_bAnimation)
        AppendJointKeys(pJoint, nFrame);
}

void CDmQskSerializer::ParseBoneLinks(QskNodeMap_t& nodes, int nParentId, QskVertex* pVertex, const char* pLine,
                                      const char* pFileName, int nLine)
{
    for (QskLink& link : pVertex->m_Links)
        link = QskLink{-1, 0.0f};
    // Pairs from token 10 on.
    CTokenWalker tokens(pLine);
    const char *pToken = nullptr, *pTokenEnd = nullptr;
    int nTokens = 0;
    while (nTokens < 10 && tokens.Next(pToken, pTokenEnd))
        ++nTokens;
    if (nTokens < 10)
        return;
    ReadBoneLinks(tokens, [&nodes](int nId) { return GetNodeJointIndex(nodes, nId); }, nParentId, pVertex, pFileName,
                  nLine, m_NonFinite);
}

CDmeMesh* CDmQskSerializer::CreateMesh(CDmeModel* pModel, const char* pFileName)
{
    char name[kMaxPathChars + 1];
    K_ExtractFileBaseName(pFileName, name, sizeof(name));
    if (!name[0])
        K_CopyString(name, "mesh", sizeof(name));

    CDmeDag* pDag = GetElement<CDmeDag>(g_pDataModel->CreateElement("DmeDag", name, pModel->GetFileId()));
    if (!pDag)
        return nullptr;
    pModel->AddChild(pDag);

    CUtlString meshName(name);
    meshName.Append("Shape");
    CDmeMesh* pMesh = GetElement<CDmeMesh>(g_pDataModel->CreateElement("DmeMesh", meshName.Get(), pDag->GetFileId()));
    if (!pMesh)
        return nullptr;

    CDmeVertexData* pState = pMesh->FindOrCreateBaseState("bind");
    pMesh->SetCurrentBaseState("bind");
    if (pState)
    {
        pState->FlipVCoordinates(true);
        pState->CreateField(CDmeVertexDataBase::FIELD_POSITION);
        pState->CreateField(CDmeVertexDataBase::FIELD_NORMAL);
        pState->CreateField(CDmeVertexDataBase::FIELD_TEXCOORD);
        pState->CreateJointWeightsAndIndices(3, nullptr, nullptr);
    }
    pDag->SetShape(pMesh);
    if (pState)
        pState->Resolve();
    pMesh->Resolve();
    pDag->Resolve();
    if (m_pMeshData)
        m_pMeshData->m_pMesh = pMesh;
    return pMesh;
}

namespace
{
// The index of the first value of the field equal to the value, which is appended when none is.
template <class T>
int FindOrAppendValue(CDmeVertexData* pState, CDmeVertexDataBase::FieldIndex_t nField, const CUtlVector<T>& values,
                      const T& value, bool& bAdded)
{
    bAdded = false;
    for (int i = 0; i < values.Count(); ++i)
    {
        if (values[i] == value)
            return i;
    }
    const int nIndex = pState->AddVertexData(nField, 1);
    if (nIndex >= 0)
        pState->SetVertexData(nField, nIndex, 1, CDmAttributeInfo<T>::ATTRIBUTE_TYPE, &value);
    bAdded = nIndex >= 0;
    return nIndex;
}

// A triangle added by a caller outside a parse goes straight into the mesh's bind state, one value
// at a time; a parse collects its triangles and writes them at once.
void AddTriangleToBindState(CDmeMesh* pMesh, CDmeFaceSet* pFaceSet, const QskVertex* v)
{
    CDmeVertexData* pState = pMesh->GetBindBaseState();
    if (!pState)
        return;
    using Field = CDmeVertexDataBase;
    const Field::FieldIndex_t nPositions = pState->CreateField(Field::FIELD_POSITION);
    const Field::FieldIndex_t nNormals = pState->CreateField(Field::FIELD_NORMAL);
    const Field::FieldIndex_t nTexCoords = pState->CreateField(Field::FIELD_TEXCOORD);
    const Field::FieldIndex_t nWeights = pState->FindFieldIndex(Field::FIELD_JOINT_WEIGHTS);
    const Field::FieldIndex_t nJoints = pState->FindFieldIndex(Field::FIELD_JOINT_INDICES);
    for (int i = 0; i < 3; ++i)
    {
        const QskVertex& vertex = v[i];
        const int nVertex = pState->AddVertexIndices(1);
        bool bAdded = false;
        const int nPosition = FindOrAppendValue(pState, nPositions, pState->GetPositionData(), vertex.m_Position, bAdded);
        if (bAdded && nWeights >= 0 && nJoints >= 0)
        {
            // Weights belong to the position: a later vertex at the same position keeps the first one's.
            float weights[3];
            int joints[3];
            for (int k = 0; k < 3; ++k)
            {
                weights[k] = vertex.m_Links[k].m_flWeight;
                joints[k] = vertex.m_Links[k].m_nJointIndex;
            }
            pState->SetVertexData(nWeights, pState->AddVertexData(nWeights, 3), 3, AT_FLOAT, weights);
            pState->SetVertexData(nJoints, pState->AddVertexData(nJoints, 3), 3, AT_INT, joints);
        }
        const int nNormal = FindOrAppendValue(pState, nNormals, pState->GetNormalData(), vertex.m_Normal, bAdded);
        const int nTexCoord =
            FindOrAppendValue(pState, nTexCoords, pState->GetTextureCoordData(), vertex.m_TexCoord, bAdded);
        pState->SetVertexIndices(nPositions, nVertex, 1, &nPosition);
        pState->SetVertexIndices(nNormals, nVertex, 1, &nNormal);
        pState->SetVertexIndices(nTexCoords, nVertex, 1, &nTexCoord);
        pFaceSet->SetIndices(pFaceSet->AddIndices(1), 1, &nVertex);
    }
    const int nEnd = -1;
    pFaceSet->SetIndices(pFaceSet->AddIndices(1), 1, &nEnd);
}
}  // namespace

void CDmQskSerializer::AddTriangle(CDmeMesh* pMesh, const char* pMaterial, QskTriangle* pTriangle,
                                   const char* pFileName, int nLine)
{
    if (pTriangle->m_nVertexCount != 3 || !pMesh)
        return;
    const QskVertex* v = pTriangle->m_Vertices;
    if (v[0] == v[1] || v[1] == v[2] || v[2] == v[0])
        return;

    CDmeFaceSet* pFaceSet = FindOrCreateFaceSet(pMesh, pMaterial);
    if (!pFaceSet && m_pMeshData && m_pMeshData->m_bOutOfMemory)
    {
        Warning("%s(%d) : out of memory for the face set of material \"%s\"\n", pFileName, nLine, pMaterial);
        return;
    }
    if (!pFaceSet)
    {
        Error("%s(%d) : mesh error : couldn't find or create DmeFace set for material \"%s\" on mesh \"%s\"\n",
              pFileName, nLine, pMaterial, pMesh->GetName());
        return;
    }
    if (!m_pMeshData)
    {
        AddTriangleToBindState(pMesh, pFaceSet, v);
        pTriangle->Empty();
        return;
    }

    QskMeshData& data = *m_pMeshData;
    // Room first in every array the triangle adds to: a file too large for memory is refused, not
    // half read.
    CUtlVector<int>& faces = data.m_FaceSets[data.m_nLastFaceSet].m_Faces;
    if (!RoomFor(data.m_PositionIndices, 3) || !RoomFor(data.m_NormalIndices, 3) ||
        !RoomFor(data.m_TexCoordIndices, 3) || !RoomFor(faces, 4) || !RoomFor(data.m_JointWeights, 9) ||
        !RoomFor(data.m_JointIndices, 9) || !data.m_Positions.Reserve(3) || !data.m_Normals.Reserve(3) ||
        !data.m_TexCoords.Reserve(3))
    {
        Warning("%s(%d) : out of memory for the mesh's triangles\n", pFileName, nLine);
        data.m_bOutOfMemory = true;
        return;
    }
    // Three new vertices, their indices filled in below.
    const int nVertex = data.m_PositionIndices.AddMultipleToTail(3);
    data.m_NormalIndices.AddMultipleToTail(3);
    data.m_TexCoordIndices.AddMultipleToTail(3);
    const int nFace = faces.AddMultipleToTail(4);
    for (int i = 0; i < 3; ++i)
    {
        const QskVertex& vertex = v[i];
        bool bAdded = false;
        data.m_PositionIndices[nVertex + i] = data.m_Positions.FindOrAdd(vertex.m_Position, bAdded);
        if (bAdded)
        {
            // Weights belong to the position: a later vertex at the same position keeps the first one's.
            const int nLink = data.m_JointWeights.AddMultipleToTail(3);
            data.m_JointIndices.AddMultipleToTail(3);
            for (int k = 0; k < 3; ++k)
            {
                data.m_JointWeights[nLink + k] = vertex.m_Links[k].m_flWeight;
                data.m_JointIndices[nLink + k] = vertex.m_Links[k].m_nJointIndex;
            }
        }
        data.m_NormalIndices[nVertex + i] = data.m_Normals.FindOrAdd(vertex.m_Normal, bAdded);
        data.m_TexCoordIndices[nVertex + i] = data.m_TexCoords.FindOrAdd(vertex.m_TexCoord, bAdded);
        faces[nFace + i] = nVertex + i;
    }
    faces[nFace + 3] = -1;
    pTriangle->Empty();
}

namespace
{
bool CanBeMade(const char* pElementType)
{
    const CDmFactoryRegistration* pRegistration = g_pDataModel->GetElementFactory(pElementType);
    return pRegistration && pRegistration->Factory();
}
}  // namespace

CDmeFaceSet* CDmQskSerializer::FindOrCreateFaceSet(CDmeMesh* pMesh, const char* pMaterial)
{
    QskMeshData* pData = m_pMeshData;
    if (pData && pData->m_nLastFaceSet >= 0 && !K_CompareStrings(pData->m_LastMaterial.Get(), pMaterial) &&
        pData->m_FaceSets[pData->m_nLastFaceSet].m_pFaceSet)
        return pData->m_FaceSets[pData->m_nLastFaceSet].m_pFaceSet;

    // A parse knows every face set of its mesh by material; a mesh outside a parse is searched.
    CDmeFaceSet* pFound = nullptr;
    int nEntry = -1;
    if (pData)
    {
        nEntry = pData->FindFaceSet(pMaterial);
        pFound = nEntry >= 0 ? pData->m_FaceSets[nEntry].m_pFaceSet : nullptr;
    }
    else
    {
        for (int i = 0; i < pMesh->FaceSetCount() && !pFound; ++i)
        {
            CDmeFaceSet* pFaceSet = pMesh->GetFaceSet(i);
            CDmeMaterial* pMaterialElement = pFaceSet ? pFaceSet->GetMaterial() : nullptr;
            if (pMaterialElement && !K_CompareStrings(pMaterialElement->GetMaterialName(), pMaterial))
                pFound = pFaceSet;
        }
    }
    if (!pFound)
    {
        if (pData && !pData->ReserveFaceSet())
        {
            pData->m_bOutOfMemory = true;
            return nullptr;
        }
        char base[kMaxPathChars + 1];
        K_ExtractFileBaseName(pMaterial, base, sizeof(base));
        pFound = GetElement<CDmeFaceSet>(g_pDataModel->CreateElement("DmeFaceSet", base, pMesh->GetFileId()));
        CDmeMaterial* pMaterialElement =
            GetElement<CDmeMaterial>(g_pDataModel->CreateElement("DmeMaterial", base, pMesh->GetFileId()));
        if (!pFound || !pMaterialElement)
        {
            // Types that can be made and were not: the memory for them ran out.
            if (pData && CanBeMade("DmeFaceSet") && CanBeMade("DmeMaterial"))
                pData->m_bOutOfMemory = true;
            return nullptr;
        }
        pMaterialElement->SetMaterial(pMaterial);
        pFound->SetMaterial(pMaterialElement);
        pMesh->AddFaceSet(pFound);
        if (pData)
            nEntry = pData->AddFaceSet(pFound, pMaterial);
    }
    if (pData)
    {
        pData->m_LastMaterial = pMaterial;
        pData->m_nLastFaceSet = nEntry;
    }
    return pFound;
}

namespace
{
// Hands the values over to the array attribute without copying them when it is empty, else appends
// them; values is left empty.
template <class T>
void MoveIntoArray(CDmAttribute* pAttribute, CUtlVector<T>& values)
{
    CDmArrayRef<T> array(pAttribute);
    if (array.IsValid() && values.Count())
    {
        if (!array.Count())
        {
            array.SwapArray(values);
        }
        else
        {
            const int nFirst = array.Count();
            array.EnsureCount(nFirst + values.Count());
            array.SetMultiple(nFirst, values.Count(), values.Base());
        }
    }
    values.Purge();
}
}  // namespace

void CDmQskSerializer::FlushMesh()
{
    QskMeshData* pData = m_pMeshData;
    CDmeVertexData* pState = pData && pData->m_pMesh ? pData->m_pMesh->GetBindBaseState() : nullptr;
    if (!pState)
        return;

    const auto field = [pState](CDmeVertexDataBase::StandardFields_t field, bool bIndices) -> CDmAttribute* {
        const char* pName = pState->FieldName(pState->FindFieldIndex(field));
        if (!pName)
            return nullptr;
        CUtlString name(pName);
        if (bIndices)
            name.Append("Indices");
        return pState->FindAttribute(name.Get());
    };
    MoveIntoArray(field(CDmeVertexDataBase::FIELD_POSITION, false), pData->m_Positions.Values());
    MoveIntoArray(field(CDmeVertexDataBase::FIELD_NORMAL, false), pData->m_Normals.Values());
    MoveIntoArray(field(CDmeVertexDataBase::FIELD_TEXCOORD, false), pData->m_TexCoords.Values());
    MoveIntoArray(field(CDmeVertexDataBase::FIELD_JOINT_WEIGHTS, false), pData->m_JointWeights);
    MoveIntoArray(field(CDmeVertexDataBase::FIELD_JOINT_INDICES, false), pData->m_JointIndices);
    MoveIntoArray(field(CDmeVertexDataBase::FIELD_POSITION, true), pData->m_PositionIndices);
    MoveIntoArray(field(CDmeVertexDataBase::FIELD_NORMAL, true), pData->m_NormalIndices);
    MoveIntoArray(field(CDmeVertexDataBase::FIELD_TEXCOORD, true), pData->m_TexCoordIndices);
    pData->m_Positions.Purge();
    pData->m_Normals.Purge();
    pData->m_TexCoords.Purge();
    // The vertex count follows the index arrays.
    pState->Resolve();

    for (QskMeshData::FaceSetFaces_t& entry : pData->m_FaceSets)
        if (entry.m_pFaceSet)
            MoveIntoArray(entry.m_pFaceSet->FindAttribute("faces"), entry.m_Faces);
}

void CDmQskSerializer::FinishParse(QskNodeMap_t& nodes, CDmeModel* pModel, CDmeChannelsClip* pClip, int nLastFrame)
{
    FlushMesh();
    pModel->CaptureJointsIntoBaseState("bind");
    if (pClip)
        FinishAnimation(nodes, pClip, nLastFrame);
}

// Animation ------------------------------------------------------------------------------------------

namespace
{
template <class T>
CDmeTypedLog<T>* JointLog(const CDmeJoint* pJoint, const char* pAttributeName)
{
    const CDmAttribute* pAttribute = pJoint->FindAttribute(pAttributeName);
    return pAttribute ? pAttribute->GetValueElement<CDmeTypedLog<T>>() : nullptr;
}

// A played channel from a new log of T into the transform's attribute, kept on the joint under a
// name that is not saved.
template <class T>
void AddJointChannel(CDmeChannelsClip* pClip, CDmeJoint* pJoint, CDmeTransform* pTransform, const char* pSuffix,
                     const char* pOutput, const char* pLogAttribute)
{
    CUtlString name(pTransform->GetName());
    name.Append(pSuffix);
    CDmeChannel* pChannel =
        GetElement<CDmeChannel>(g_pDataModel->CreateElement("DmeChannel", name.Get(), pClip->GetFileId()));
    if (!pChannel)
        return;
    pChannel->SetMode(CDmeChannel::MODE_PLAY);
    pChannel->SetOutput(pTransform, pOutput, 0);
    CDmeTypedLog<T>* pLog = pChannel->CreateLog<T>();
    CDmeTypedLogLayer<T>::s_threshold = 1e-6f;
    pClip->AddChannel(pChannel);
    CDmAttribute* pAttribute = pJoint->FindOrAddAttribute(pLogAttribute, AT_ELEMENT);
    pAttribute->AddFlag(FATTRIB_DONTSAVE);
    pAttribute->SetValue(pLog ? pLog->GetHandle() : DMELEMENT_HANDLE_INVALID);
}
}  // namespace

CDmeChannelsClip* CDmQskSerializer::FindOrCreateAnimation(CDmElement* pRoot, const char* pName)
{
    if (const CDmAttribute* pListAttribute = pRoot->FindAttribute("animationList"))
    {
        const CDmeAnimationList* pList = pListAttribute->GetValueElement<CDmeAnimationList>();
        return pList ? pList->GetAnimation(0) : nullptr;
    }
    CDmeAnimationList* pList =
        GetElement<CDmeAnimationList>(g_pDataModel->CreateElement("DmeAnimationList", pName, pRoot->GetFileId()));
    CDmeChannelsClip* pClip =
        GetElement<CDmeChannelsClip>(g_pDataModel->CreateElement("DmeChannelsClip", pName, pRoot->GetFileId()));
    if (!pList || !pClip)
        return pClip;
    pList->AddAnimation(pClip);
    pRoot->FindOrAddAttribute("animationList", AT_ELEMENT)->SetValue(pList->GetHandle());
    const CDmAttribute* pSkeleton = pRoot->FindAttribute("skeleton");
    if (CDmElement* pModel = pSkeleton ? pSkeleton->GetValueElement<CDmElement>() : nullptr)
        pModel->FindOrAddAttribute("animationList", AT_ELEMENT)->SetValue(pList->GetHandle());
    return pClip;
}

void CDmQskSerializer::CreateJointChannels(CDmeChannelsClip* pClip, CDmeJoint* pJoint)
{
    CDmeTransform* pTransform = pJoint->GetTransform();
    if (!pClip || !pTransform)
        return;
    AddJointChannel<Vector>(pClip, pJoint, pTransform, "_p", "position", "__posLog");
    AddJointChannel<Quaternion>(pClip, pJoint, pTransform, "_o", "orientation", "__rotLog");
}

void CDmQskSerializer::AppendJointKeys(CDmeJoint* pJoint, int nFrame)
{
    const CDmeTransform* pTransform = pJoint->GetTransform();
    CDmeTypedLog<Vector>* pPositions = JointLog<Vector>(pJoint, "__posLog");
    CDmeTypedLog<Quaternion>* pOrientations = JointLog<Quaternion>(pJoint, "__rotLog");
    if (!pTransform)
        return;
    const DmeTime_t time(nFrame, DmeFrameRateSpec(m_flFrameRate));
    // The keys hold the values as the transform took them, up axis applied.
    if (pPositions)
        pPositions->AppendKey(time, pTransform->GetPosition(), 0);
    if (pOrientations)
        pOrientations->AppendKey(time, pTransform->GetOrientation(), 0);
}

void CDmQskSerializer::SetClipStart(CDmeChannelsClip* pClip, int nFrame)
{
    if (pClip)
        pClip->SetStartTime(DmeTime_t(nFrame, DmeFrameRateSpec(m_flFrameRate)));
}

void CDmQskSerializer::FinishAnimation(QskNodeMap_t& nodes, CDmeChannelsClip* pClip, int nLastFrame)
{
    // The joints stand in their first frame's pose, as the bind pose captured the last one.
    for (int i = 0; i < int(nodes.MaxElement()); ++i)
    {
        const CDmeJoint* pJoint = nodes.IsValidIndex(i) ? nodes[i].m_pJoint : nullptr;
        CDmeTransform* pTransform = pJoint ? pJoint->GetTransform() : nullptr;
        if (!pTransform)
            continue;
        const CDmeTypedLog<Vector>* pPositions = JointLog<Vector>(pJoint, "__posLog");
        const CDmeTypedLog<Quaternion>* pOrientations = JointLog<Quaternion>(pJoint, "__rotLog");
        if (pPositions && !pPositions->IsEmpty())
            pTransform->SetPosition(pPositions->GetKeyValue(0));
        if (pOrientations && !pOrientations->IsEmpty())
            pTransform->SetOrientation(pOrientations->GetKeyValue(0));
    }
    pClip->SetDuration(DmeTime_t(nLastFrame, DmeFrameRateSpec(m_flFrameRate)) - pClip->GetStartTime());
}
