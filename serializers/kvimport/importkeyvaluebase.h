// The common ground of the encodings that read the studio's keyvalues text files as element trees
// and write them back: the shared read (text, then a KeyValues tree, then elements), typed
// attributes made from keys, and the attribute lines the writers print.
#pragma once
#include "datamodel/idmserializers.h"
#include "foundation/uniqueid.h"
#include "foundation/utlvector.h"

class CDmElement;
class CUtlByteBuffer;
class IElementForKeyValueCallback;
class KeyValues;

// Flag the importers give the attributes they make from a file's keys.
inline constexpr int KVIMPORT_ATTRIBUTE_FLAGS = 0x2000;

class CImportKeyValueBase : public IDmSerializer
{
public:
    bool IsBinaryFormat() const override { return false; }
    bool StoresVersionInFile() const override { return false; }
    int GetCurrentVersion() const override { return 0; }
    // What these files are read as is the importer's own name.
    const char* GetImportedFormat() const override { return GetName(); }
    int GetImportedVersion() const override { return 1; }

    // Parses the text and converts it with UnserializeFromKeyValues. False, with nothing left behind,
    // when the text has faults the reader reported or when it cannot be converted.
    bool Unserialize(CUtlByteBuffer& buf, const char* pEncodingName, int nEncodingVersion,
                     const char* pSourceFormatName, int nSourceFormatVersion, DmFileId_t fileid,
                     DmIdConflictMode_t idConflictResolution, CDmElement** ppRoot) override;
    // The first top-level key, its peers following it. Null on failure.
    virtual CDmElement* UnserializeFromKeyValues(KeyValues* pKeyValues) = 0;

    // In the file being read (outside any file when called apart from a read). Null, with a
    // message, for a type the data model cannot make.
    CDmElement* CreateDmElement(const char* pElementType, const char* pElementName, const DmUniqueId_t* pId);

    // The key's value as an attribute of that name and type. A missing key gives the default when one
    // is given and otherwise leaves the element alone (true). False when the attribute can be neither
    // found nor added.
    bool AddBoolAttribute(CDmElement* pElement, KeyValues* pKeyValues, const char* pKeyName,
                          const bool* pDefault = nullptr);
    bool AddIntAttribute(CDmElement* pElement, KeyValues* pKeyValues, const char* pKeyName,
                         const int* pDefault = nullptr);
    bool AddFloatAttribute(CDmElement* pElement, KeyValues* pKeyValues, const char* pKeyName,
                           const float* pDefault = nullptr);
    bool AddStringAttribute(CDmElement* pElement, KeyValues* pKeyValues, const char* pKeyName,
                            const char* pDefault = nullptr);
    // The same, then the flags (less the type bits) are added to the attribute's.
    bool AddIntAttributeFlags(CDmElement* pElement, KeyValues* pKeyValues, const char* pKeyName, int nFlags,
                              const int* pDefault = nullptr);
    bool AddFloatAttributeFlags(CDmElement* pElement, KeyValues* pKeyValues, const char* pKeyName, int nFlags,
                                const float* pDefault = nullptr);
    bool AddStringAttributeFlags(CDmElement* pElement, KeyValues* pKeyValues, const char* pKeyName, int nFlags,
                                 const char* pDefault = nullptr);

    // One "name" "value" line when the element has the attribute with that type; nothing otherwise.
    void PrintBoolAttribute(CDmElement* pElement, CUtlByteBuffer& outBuf, const char* pAttributeName);
    void PrintIntAttribute(CDmElement* pElement, CUtlByteBuffer& outBuf, const char* pAttributeName);
    void PrintFloatAttribute(CDmElement* pElement, CUtlByteBuffer& outBuf, const char* pAttributeName);
    void PrintStringAttribute(CDmElement* pElement, CUtlByteBuffer& outBuf, const char* pAttributeName,
                              bool bSkipEmpty = false, bool bPrintValueOnly = false);

    // Resolve on the element and on everything its element attributes and arrays reach.
    void ResolveRecursive(CDmElement* pElement);

    // Whether the name table refused a name or the allocator memory during the read: the data model
    // then fails the read with one line naming that cause, so a conversion that fails says nothing of
    // its own.
    static bool NameOrMemoryRefused();

protected:
    // Each importer's UnserializeFromKeyValues brackets its work with these: a conversion that ends
    // without a root destroys the elements it made.
    void BeginConversion();
    CDmElement* EndConversion(CDmElement* pRoot);

    // Reads through the "keyvalues" encoding with the callback naming the element types, and writes
    // through it.
    static bool UnserializeThroughKeyValues(IElementForKeyValueCallback* pCallback, CUtlByteBuffer& buf,
                                            int nEncodingVersion, const char* pSourceFormatName,
                                            int nSourceFormatVersion, DmFileId_t fileid,
                                            DmIdConflictMode_t idConflictResolution, CDmElement** ppRoot);
    static bool SerializeThroughKeyValues(CUtlByteBuffer& buf, CDmElement* pRoot);

    // The writers put quoted text through PutQuotedText: text that cannot be written (holding a
    // double quote) is reported and fails the write. Each Serialize begins with BeginWrite and
    // answers WriteSucceeded.
    void PutQuotedText(CUtlByteBuffer& buf, const char* pText);
    void BeginWrite() { m_bTextRefused = false; }
    bool WriteSucceeded(const CUtlByteBuffer& buf) const;

    // The file being read, for messages; set for the time of a read.
    const char* m_pFileName = "";

private:
    DmFileId_t m_FileId = DMFILEID_INVALID;
    bool m_bTextRefused = false;
    CUtlVector<DmElementHandle_t> m_CreatedElements;
};

// The importers whose files the "keyvalues" encoding reads and writes: while it reads, a CALLBACK
// (made for each read) names the element type of blocks.
template <class CALLBACK>
class CImportThroughKeyValues : public CImportKeyValueBase
{
public:
    bool Serialize(CUtlByteBuffer& outBuf, CDmElement* pRoot) override
    {
        return SerializeThroughKeyValues(outBuf, pRoot);
    }
    bool Unserialize(CUtlByteBuffer& buf, const char*, int nEncodingVersion, const char* pSourceFormatName,
                     int nSourceFormatVersion, DmFileId_t fileid, DmIdConflictMode_t idConflictResolution,
                     CDmElement** ppRoot) override
    {
        CALLBACK callback;
        return UnserializeThroughKeyValues(&callback, buf, nEncodingVersion, pSourceFormatName, nSourceFormatVersion,
                                           fileid, idConflictResolution, ppRoot);
    }
    // Never used: no KeyValues tree of their own is made.
    CDmElement* UnserializeFromKeyValues(KeyValues*) override { return nullptr; }
};

// "DmeCommentaryNodeEntity" for a key beginning with "entity" (compared exactly) at nesting level
// nEntityLevel; null otherwise.
const char* EntityBlockElementType(const char* pszKeyName, int iNestingLevel, int nEntityLevel);

// Name comparisons of the importers ignore ASCII case.
bool IsKeyNamed(const char* pName, const char* pWanted);

// Finds or adds the attribute with T's type and sets it, adding the flags (less the type bits).
// False when the attribute can be neither found nor added. For the value types the files hold.
template <class T>
bool SetImportedValue(CDmElement* pElement, const char* pName, const T& value, int nFlags = 0);

// A block's "{" line, after which lines are indented one tab more, and its "}" line.
void OpenKeyValuesBlock(CUtlByteBuffer& buf);
void CloseKeyValuesBlock(CUtlByteBuffer& buf);

// Quoted text as the importers' reader takes it back: every byte as it is, up to the closing quote,
// so backslashes (paths such as C:\maps\) are written as they stand. That reader has no way to hold
// a double quote inside a value: text holding one is not written, and the answer is false.
bool PutKeyValuesQuotedText(CUtlByteBuffer& buf, const char* pText);

// Float text in a printf form (such as "%f"); when that text would read back as another float, the
// shortest form that reads back exactly ("%.9g") instead. pOut holds at least 64 bytes.
void FormatFloatText(float flValue, const char* pFormat, char* pOut, int nOutSize);

// The text of a value key as GetString gives it, except that a float is written as "%f" only
// when that text keeps its value (FormatFloatText). Uses pScratch (64 bytes) for numbers.
const char* KeyValueText(KeyValues* pKey, char* pScratch, int nScratchSize);

// sscanf for the number forms the importers read, always in the "C" locale: a blank in the format
// passes over any white space, "%f" reads a float, "%d" an int (clamped to 32 bits), any other
// character must match. Floats and ints go to their own arrays in order. Answers how many values were
// read before the first mismatch; *ppEnd (when given) is where reading stopped.
int ScanNumberText(const char* pText, const char* pFormat, float* pFloats, int* pInts,
                   const char** ppEnd = nullptr);
