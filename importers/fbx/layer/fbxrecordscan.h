// Reader of the records of an FBX file, binary or ASCII: the record tree the layer's own reader
// builds its scene from, and the decoding of names, modes and settings that its objects share.
// The file is outside input: every length is checked against what remains, nesting is walked with
// an explicit stack of bounded depth, and arrays are decoded only when asked for, once, straight
// into the storage that keeps them.
//
// Numbers: both encodings follow one rule. A value of an array that is no finite number (NaN, an
// infinity, the "nan", "inf" and "1.#INF" words of text files, text beyond the double range, or a
// double beyond the float range where floats keep it) is read as 0 and counted, so that the reader
// can say so; the file is still read, since real exporters write such values (normals of
// degenerate faces) and nothing downstream may receive them.
#pragma once
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "foundation/utlstring.h"
#include "foundation/utlvector.h"

// One scalar or array property of a record.
struct FbxScanValue
{
    // Binary type codes ('I', 'L', 'D', 'S', 'd', 'i', ...); ASCII gives 'N' (number), 'S'
    // (quoted string), 'W' (bare word) and '*' (array length).
    char m_Type = 0;
    std::string_view m_Text; // strings, ASCII tokens
    int64_t m_Int = 0;
    double m_Double = 0;
    // Binary arrays.
    uint32_t m_nCount = 0;
    uint32_t m_nEncoding = 0;
    const uint8_t* m_pArray = nullptr;
    uint32_t m_nArrayBytes = 0;

    // ASCII words that name no number read as 0.
    int64_t AsInt() const;
    double AsDouble() const;
};

// Where a read puts an array's values: value i goes to slot i / m_nGroup at place i % m_nGroup,
// slots m_nStride bytes apart, and the m_nZeros places after a slot's values are set to 0. Values
// past the first m_nValues are still decoded and checked, then dropped.
template <class T>
struct FbxArraySlots
{
    T* m_pFirst = nullptr;
    size_t m_nValues = 0;
    int m_nGroup = 1;
    int m_nZeros = 0;
    size_t m_nStride = sizeof(T);
};

class CFbxRecordTree
{
public:
    // Records nest at most this deep in either encoding: a top-level record is at depth 1, and a
    // record deeper than kMaxDepth refuses the file.
    static constexpr int kMaxDepth = 64;
    // The most bytes one array's values may take, as the file stores them and where the reader keeps
    // them: far above real models (44 million points of double coordinates), and what a few hundred
    // kilobytes of deflated data could otherwise make the reader allocate.
    static constexpr uint64_t kMaxArrayBytes = uint64_t(1) << 30;
    // The most bytes the arrays decoded from one file may take together, as the reader keeps them:
    // kMaxDecodedBytes and kDecodedBytesPerFileByte for each byte of the file. Each decode counts,
    // an array read for two meshes twice. Real files decode to a few times their size at most; a
    // small file whose deflated arrays each stay under kMaxArrayBytes cannot add up past it.
    static constexpr uint64_t kMaxDecodedBytes = uint64_t(1) << 30;
    static constexpr uint64_t kDecodedBytesPerFileByte = 64;
    // The longest text one value may hold (a string, a raw value, an ASCII token): what a string
    // keeps with its terminator. A longer one refuses the file.
    static constexpr uint64_t kMaxTextBytes = uint64_t(INT_MAX) - 1;

    struct Record
    {
        std::string_view m_Name;
        uint32_t m_nOffset = 0;                      // of the record's header, or of its key
        uint32_t m_nPropsBegin = 0, m_nPropsEnd = 0; // byte range of the property list
        uint32_t m_nNumProps = 0;                    // binary only
        int m_nFirstChild = -1, m_nNextSibling = -1;
        bool m_bScope = false; // has a nested list, maybe empty
    };

    // False with a message when the buffer is not a well-formed FBX file. The buffer must outlive
    // the tree.
    bool Parse(const uint8_t* pData, size_t size);
    const char* GetError() const { return m_Error.Get(); }
    bool IsBinary() const { return m_bBinary; }
    int GetVersion() const { return m_nVersion; }

    // Children of a record; -1 lists the top-level records.
    int FirstChild(int rec) const { return rec < 0 ? m_nFirstTop : m_Records[rec].m_nFirstChild; }
    int NextSibling(int rec) const { return m_Records[rec].m_nNextSibling; }
    int FindChild(int rec, std::string_view name) const;
    std::string_view Name(int rec) const { return m_Records[rec].m_Name; }
    bool HasScope(int rec) const { return m_Records[rec].m_bScope; }
    int RecordCount() const { return m_Records.Count(); }

    // Properties in order; false past the last.
    bool GetProp(int rec, int index, FbxScanValue& out) const;

    // The record's array: a binary array property, or the ASCII values of its "a" child (or of the
    // record itself). Reads may run side by side on several threads.
    //
    // The number of its values; false when the array is malformed, or when its values would take
    // more than kMaxArrayBytes at keptBytesPerValue bytes each (or as the file stores them).
    bool ArrayCount(int rec, size_t keptBytesPerValue, size_t& count) const;
    // Decodes the array into the slots, which take at most the values ArrayCount gave; false when
    // the array is malformed.
    template <class T>
    bool ReadArrayInto(int rec, const FbxArraySlots<T>& slots) const;
    // The whole array into out, sized once and charged to the budget unless bCharge is false (the
    // caller charged it); false, with out empty, when it cannot be read.
    template <class T>
    bool ReadArray(int rec, CUtlVector<T>& out, bool bCharge = true) const;
    // Charges bytes that the caller keeps for the record's array to the file's decoded budget;
    // false, refusing the array, when they would take the decoded arrays past it. Reads that run
    // side by side are charged before they start, in a fixed order, so that the same record is
    // refused every time.
    bool ChargeDecoded(int rec, uint64_t bytes) const;
    uint64_t DecodedBudget() const;
    uint64_t DecodedBytes() const { return m_Notes.m_nDecoded.load(); }
    // Whether a charge was refused since the parse: the file is then refused as a whole.
    bool OverBudget() const { return m_Notes.m_bOverBudget.load(); }
    // Marks an array as refused for a reason of the caller's (no memory for its values); false.
    bool RefuseArray(int rec, const char* pWhy) const;
    // Counts values that a caller decoded itself and read as 0 by the rule above.
    void NoteNonFinite(int rec, size_t count) const;

    // Why an array was refused, naming its record and byte offset: of those refused since the
    // parse, the one earliest in the file. Empty when none was.
    CUtlString ArrayError() const;
    // Values of the arrays read since the parse that were no finite numbers and were read as 0,
    // and the earliest record holding one (-1 when none).
    size_t NonFiniteCount() const { return m_Notes.m_nNonFinite.load(); }
    int FirstNonFiniteRecord() const { return m_Notes.m_nFirstNonFinite.load(); }
    // "record \"Name\" at byte N", printable whatever the file holds.
    CUtlString DescribeRecord(int rec) const;

    // The version a file states in its header, 0 when there is none; no parse.
    static int PeekVersion(const uint8_t* pData, size_t size, bool& bBinary);

private:
    bool ParseBinary();
    bool ParseAscii();
    bool Fail(const char* pMessage, size_t offset);
    bool FailRecord(std::string_view name, size_t offset, const char* pWhat);
    // Adds a record after the last child of parent (-1: the top level).
    int Append(const Record& r, int parent, int& lastChild);
    bool CheckBinaryProps(const Record& r, const char*& pWhy) const;
    // False with the error when a value of the record holds more text than a string can.
    bool CheckTextLengths(const Record& r);
    // Why a record whose value (numbered from 0) holds that much text is refused.
    static CUtlString TextTooLong(uint64_t value, uint64_t bytes);
    // Walks ASCII values from pos; false at the end of the list.
    bool NextAsciiValue(uint32_t& pos, uint32_t end, FbxScanValue& out) const;
    // The ASCII record whose values form the array of rec.
    const Record& AsciiArrayRecord(int rec) const;
    template <class T>
    bool ReadAsciiInto(int rec, const FbxArraySlots<T>& slots, size_t& nonFinite) const;
    template <class T>
    bool ReadBinaryInto(int rec, const FbxScanValue& v, const FbxArraySlots<T>& slots, size_t& nonFinite) const;

    const uint8_t* m_pData = nullptr;
    size_t m_nSize = 0;
    bool m_bBinary = false;
    int m_nVersion = 0;
    int m_nFirstTop = -1;
    CUtlVector<Record> m_Records;
    CUtlString m_Error;

    // What array reads met: they change no record, and may come from several threads. A tree
    // assigned from another starts them afresh.
    struct ArrayNotes
    {
        ArrayNotes() = default;
        ArrayNotes(const ArrayNotes&) {}
        ArrayNotes& operator=(const ArrayNotes&)
        {
            Reset();
            return *this;
        }
        void Reset();

        std::mutex m_Lock;
        int m_nErrorRecord = -1;
        CUtlString m_Error;
        std::atomic<size_t> m_nNonFinite{0};
        std::atomic<int> m_nFirstNonFinite{-1};
        std::atomic<uint64_t> m_nDecoded{0};
        std::atomic<bool> m_bOverBudget{false};
    };
    mutable ArrayNotes m_Notes;
};

// "Name\0\1Class" (binary) or "Class::Name" (ASCII) to Name.
std::string_view FbxScanObjectName(std::string_view text);
// Layer element modes by the names files write, and a cluster's link mode from its name or number:
// the kFbxScanUnknown values for names and numbers of none of the modes, which no reader supports.
inline constexpr int kFbxScanUnknownMapping = 0;
inline constexpr int kFbxScanUnknownReference = 3;
inline constexpr int kFbxScanUnknownLinkMode = 3;
int FbxScanMappingMode(std::string_view name);
int FbxScanReferenceMode(std::string_view name);
int FbxScanLinkMode(const FbxScanValue& mode);
CUtlString FbxScanString(std::string_view s);
// TimeMode and CustomFrameRate of a GlobalSettings record, where it gives them.
void FbxScanGlobalSettings(const CFbxRecordTree& tree, int rec, int& timeMode, double& customFrameRate);
