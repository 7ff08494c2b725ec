// Reader of the records of an FBX file, binary or ASCII: the record tree the layer's own reader
// builds its scene from, and the decoding of names, modes and settings that its objects share.
// The file is outside input: every length is checked against what remains, nesting is walked with
// an explicit stack of bounded depth, and arrays are decoded only when asked for.
#pragma once
#include <cstddef>
#include <cstdint>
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

    int64_t AsInt() const;
    double AsDouble() const;
};

class CFbxRecordTree
{
public:
    static constexpr int kMaxDepth = 64;

    struct Record
    {
        std::string_view m_Name;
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
    // Decodes the record's array: a binary array property, or the ASCII values of its "a" child
    // (or of the record itself). False when the array is malformed.
    bool ReadArray(int rec, CUtlVector<double>& out) const;
    bool ReadArray(int rec, CUtlVector<int>& out) const;
    bool ReadArray(int rec, CUtlVector<int64_t>& out) const;
    bool ReadArray(int rec, CUtlVector<float>& out) const;

    // The version a file states in its header, 0 when there is none; no parse.
    static int PeekVersion(const uint8_t* pData, size_t size, bool& bBinary);

private:
    bool ParseBinary();
    bool ParseAscii();
    bool Fail(const char* pMessage, size_t offset);
    bool FailRecord(std::string_view name, size_t offset, const char* pWhat);
    // Adds a record after the last child of parent (-1: the top level).
    int Append(const Record& r, int parent, int& lastChild);
    bool CheckBinaryProps(const Record& r) const;
    template <class T>
    bool ReadArrayT(int rec, CUtlVector<T>& out) const;
    // Walks ASCII values from pos; false at the end of the list.
    bool NextAsciiValue(uint32_t& pos, uint32_t end, FbxScanValue& out) const;

    const uint8_t* m_pData = nullptr;
    size_t m_nSize = 0;
    bool m_bBinary = false;
    int m_nVersion = 0;
    int m_nFirstTop = -1;
    CUtlVector<Record> m_Records;
    CUtlString m_Error;
};

// "Name\0\1Class" (binary) or "Class::Name" (ASCII) to Name.
std::string_view FbxScanObjectName(std::string_view text);
// Layer element modes by the names files write (0 when unknown), and a cluster's link mode from
// its name or number (0, normalize, when neither).
int FbxScanMappingMode(std::string_view name);
int FbxScanReferenceMode(std::string_view name);
int FbxScanLinkMode(const FbxScanValue& mode);
CUtlString FbxScanString(std::string_view s);
// TimeMode and CustomFrameRate of a GlobalSettings record, where it gives them.
void FbxScanGlobalSettings(const CFbxRecordTree& tree, int rec, int& timeMode, double& customFrameRate);
