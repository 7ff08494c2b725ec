// Shared set-up of the keyvalues-text importer tests: the data model in untyped mode with every
// encoding registered, a scratch directory, reads and writes
// through the data model, and the text fixtures.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "datamodel/datamodel.h"
#include "datamodel/dmattribute.h"
#include "datamodel/dmelement.h"
#include "foundation/utlbuffer.h"

class KvImportTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Reads the text with the encoding as a file of that name in the scratch directory; null on failure.
    CDmElement* Read(const std::string& text, const char* pEncoding, const char* pFileName = "read.txt");
    // The text the encoding writes for the tree; empty when the write fails.
    std::string Write(CDmElement* pRoot, const char* pEncoding);
    // A file of tests/fixtures/kvimport.
    static std::string Fixture(const char* pName);
    std::string Path(const char* pName) const { return m_Dir + "/" + pName; }
    // Every file read so far goes, with its elements.
    static void UnloadAll();

    std::string m_Dir;

public:
    // The element an element array entry or element attribute names.
    static CDmElement* Entry(const CDmElement* pElement, const char* pArray, int nIndex);
    static CDmElement* Child(const CDmElement* pElement, const char* pAttribute);
    // "<type> <value text>" of an attribute, "missing" when there is none.
    static std::string TypedValue(const CDmElement* pElement, const char* pAttribute);
};
