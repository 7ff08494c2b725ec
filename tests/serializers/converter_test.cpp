// Files of older format versions in the typed data model: the load hands them to the converter
// program built beside the tests, which brings them up to date, and reads its output.
#include <filesystem>
#include <fstream>

#include "datamodel/datamodel.h"
#include "foundation/connectlists.h"
#include "foundation/interface.h"
#include "platform/public/iprocessutils.h"
#include "tests/filetext.h"
#include "tests/logcapture.h"
#include "tests/serializers/serializertest.h"
#include "tests/serializers/treedump.h"

namespace
{
// Plain elements under the movie type names, so the typed data model can hold the converted tree
// before those element classes exist.
class CPlainElementFactory final : public IDmElementFactoryInternal
{
public:
    CDmElement* Create(DmElementHandle_t handle, const char* pElementType, const char* pElementName, DmFileId_t fileid,
                       const DmUniqueId_t& id) override
    {
        return m_Default.Create(handle, pElementType, pElementName, fileid, id);
    }
    void Destroy(DmElementHandle_t hElement) override { m_Default.Destroy(hElement); }
    void SetElementTypeSymbol(DmSymbol_t) override {}
    bool IsAbstract() const override { return false; }
    DmSymbol_t GetElementTypeSymbol() const override { return DM_INVALID_SYMBOL; }
    DmSymbol_t GetParentElementTypeSymbol() const override { return DM_INVALID_SYMBOL; }

private:
    CDmElementFactoryDefault m_Default;
};

void RegisterMovieTypes()
{
    static CPlainElementFactory s_Factory;
    static const char* const s_Types[] = {
        "DmeFilmClip", "DmeTimeFrame",    "DmeBookmark",         "DmeBookmarkSet", "DmeAnimationSet",
        "DmeChannel",  "DmeControlGroup", "DmeTransformControl", "DmeModel",       "DmeJoint",
        "DmeTransform", "DmeSpotLight",   "DmeDag",
    };
    static bool s_bDone = false;
    if (s_bDone)
        return;
    s_bDone = true;
    for (const char* pType : s_Types)
        g_pDataModel->AddElementFactory(new CDmFactoryRegistration(pType, &s_Factory, false));
}

class Converter : public SerializerTest
{
protected:
    void SetUp() override
    {
        SerializerTest::SetUp();
        RegisterMovieTypes();
        m_pSaved = g_pProcessUtils;
        m_hModule = Module_Load("procutils.so");
        CreateInterfaceFn factory = Module_GetFactory(m_hModule);
        ASSERT_NE(factory, nullptr);
        g_pProcessUtils = static_cast<IProcessUtils*>(factory(PROCESS_UTILS_INTERFACE_VERSION, nullptr));
        ASSERT_NE(g_pProcessUtils, nullptr);
    }
    void TearDown() override
    {
        g_pProcessUtils = m_pSaved;
        SerializerTest::TearDown();
    }

    ModuleHandle_t m_hModule = nullptr;
    IProcessUtils* m_pSaved = nullptr;
};

TEST_F(Converter, AVersionOneMovieLoadsUpgradedToVersionFifteen)
{
    const std::string fixtures = std::string(SP_FIXTURES_DIR) + "/formats/";
    const std::string input = Path("movie_v1.zef");
    std::filesystem::copy_file(fixtures + "movie_v1.zef", input);

    CDmElement* pRoot = nullptr;
    DmFileHeader_t header;
    const DmFileId_t fileid = g_DataModel.RestoreFromFile(input.c_str(), nullptr, nullptr, &pRoot, CR_DELETE_NEW, &header);
    ASSERT_NE(fileid, DMFILEID_INVALID);
    ASSERT_NE(pRoot, nullptr);
    EXPECT_FALSE(g_DataModel.IsCreatingUntypedElements());
    EXPECT_STREQ(g_DataModel.GetFileFormat(fileid), "model");
    EXPECT_EQ(DumpTree(pRoot), ReadFileText(fixtures + "movie_v15.txt"));
    // The converter's temporary files are gone again.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_Dir), std::filesystem::directory_iterator()), 1);
}

TEST_F(Converter, AFileTheConverterCannotReadFailsTheLoad)
{
    const std::string input = Path("broken.zef");
    WriteFileText(input, "<!-- zef encoding keyvalues2 1 format model 3 -->\n\"DmElement\"\n{\n\"name\" \"int\"\n");
    CDmElement* pRoot = nullptr;
    CLogCapture log;
    EXPECT_EQ(g_pDataModel->RestoreFromFile(input.c_str(), nullptr, nullptr, &pRoot), DMFILEID_INVALID);
    EXPECT_NE(log.Warnings().find("zefconvert failed with exit status 1"), std::string::npos) << log.Warnings();
}
}  // namespace
