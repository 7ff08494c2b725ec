// Shared set-up of the serializer tests: a real file system, the data model with its encodings, a
// scratch directory, deterministic object ids and a deep comparison of element trees.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "datamodel/datamodel.h"
#include "datamodel/dmattribute.h"
#include "datamodel/dmelement.h"
#include "foundation/utlbuffer.h"
#include "tests/elementtrees.h"

class SerializerTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A file id named after the test, for elements that are saved or compared.
    DmFileId_t NewFile(const char* pName = "source.zef");
    CDmElement* Make(const char* pName, DmFileId_t fileid, const char* pType = "DmElement");
    std::string Path(const char* pName) const { return m_Dir + "/" + pName; }
    // Serializes root with the encoding (and the header line) into a string.
    std::string Write(CDmElement* pRoot, const char* pEncoding, const char* pFormat = "zef");
    // Reads text or bytes with the encoding, header included; null on failure.
    CDmElement* Read(const std::string& data, const char* pEncoding, const char* pFileName,
                     DmIdConflictMode_t mode = CR_DELETE_NEW);

    std::string m_Dir;
};

// The header line of the keyvalues2 texts the reader tests write by hand.
inline const std::string kKeyValues2Header = "<!-- zef encoding keyvalues2 1 format zef 15 -->\n";
