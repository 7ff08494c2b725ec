/*
 * Checks the five text importers through the data model's registry and through a load from disk.
 * For one table row at a time the test finds the importer by encoding name, compares what it
 * reports about itself, then copies the fixture into the scratch directory and restores it. The
 * file id and root element that come back must refer to each other.
 */
#include <string>

#include "tests/filetext.h"
#include "tests/serializers/kvimport/kvimporttest.h"

namespace
{
using KvImportRegistry = KvImportTest;

TEST_F(KvImportRegistry, EachImporterReadsItsFilesFromDisk)
{
    const struct
    {
        const char* encoding;
        const char* description;
        const char* fixture;
        const char* rootName;
    } cases[] = {
        {"actbusy", "ActBusy Script File", "actbusy.txt", "ActBusyList"},
        {"commentary", "Commentary File", "commentary.txt", "root"},
        {"entitylayer", "Entitylayer File", "layer.txt", "root"},
        {"kmt", "Tarno Material File", "material.kmt", "KMT"},
        {"kmf", "Tarno Map File", "map.kmf", "KMF"},
    };
    for (const auto& c : cases)
    {
        const IDmSerializer* pImporter = g_pDataModel->FindSerializer(c.encoding);
        // A missing importer ends the test here, because the checks below dereference the pointer.
        ASSERT_NE(pImporter, nullptr) << c.encoding;
        EXPECT_STREQ(pImporter->GetDescription(), c.description);
        EXPECT_FALSE(pImporter->IsBinaryFormat());
        EXPECT_FALSE(pImporter->StoresVersionInFile());
        EXPECT_EQ(pImporter->GetCurrentVersion(), 0);
        // The importer names its own encoding as the format it produces, at version 1, although
        // its encoding version is 0.
        EXPECT_STREQ(pImporter->GetImportedFormat(), c.encoding);
        EXPECT_EQ(pImporter->GetImportedVersion(), 1);

        // Files without a header read with the importer named as the encoding.
        WriteFileText(Path(c.fixture), Fixture(c.fixture));
        CDmElement* pRoot = nullptr;
        const DmFileId_t fileid = g_pDataModel->RestoreFromFile(Path(c.fixture).c_str(), nullptr, c.encoding, &pRoot);
        ASSERT_NE(fileid, DMFILEID_INVALID) << c.encoding;
        ASSERT_NE(pRoot, nullptr) << c.encoding;
        EXPECT_STREQ(pRoot->GetName(), c.rootName);
        EXPECT_STREQ(g_pDataModel->GetFileFormat(fileid), c.encoding);
        EXPECT_EQ(g_pDataModel->GetFileRoot(fileid), pRoot->GetHandle());
        EXPECT_EQ(pRoot->GetFileId(), fileid);
    }
}

}  // namespace
