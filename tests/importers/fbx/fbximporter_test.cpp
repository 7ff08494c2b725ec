// Manager, IO settings and importer of the FBX layer on the in-memory back end: error ids and
// texts, refused objects, partial imports, versions and frame rates.
#include <gtest/gtest.h>

#include <cstring>

#include "importers/fbx/layer/fbxmemorybackend.h"

namespace
{
// Each test gets its own fixture object and so its own m_BackEnd, which the layer holds by address
// between SetUp and TearDown. TearDown puts null back while the member still exists, since
// googletest destroys the fixture only afterwards.
class FbxImporterTest : public testing::Test
{
protected:
    void SetUp() override { FbxLayer_SetBackEnd(&m_BackEnd); }
    void TearDown() override { FbxLayer_SetBackEnd(nullptr); }

    CFbxMemoryBackEnd m_BackEnd;
};

TEST_F(FbxImporterTest, RefusedObjects)
{
    const EFbxLayerObject kKinds[] = {EFbxLayerObject::Manager, EFbxLayerObject::IOSettings, EFbxLayerObject::Importer,
                                      EFbxLayerObject::Scene};
    for (EFbxLayerObject kind : kKinds)
    {
        // One kind is refused per pass and the others must still be created. With Importer
        // refused, for example, the settings and the scene come back non-null and the importer
        // null. A refused manager leaves nothing to create the rest from.
        m_BackEnd.Refuse(kind);
        FbxManager* pManager = FbxManager::Create();
        if (kind == EFbxLayerObject::Manager)
        {
            EXPECT_EQ(pManager, nullptr);
        }
        else
        {
            ASSERT_NE(pManager, nullptr);
            EXPECT_EQ(FbxIOSettings::Create(pManager, "IOSRoot") == nullptr, kind == EFbxLayerObject::IOSettings);
            EXPECT_EQ(FbxImporter::Create(pManager, "") == nullptr, kind == EFbxLayerObject::Importer);
            EXPECT_EQ(FbxScene::Create(pManager, "") == nullptr, kind == EFbxLayerObject::Scene);
            pManager->Destroy();
        }
        // m_BackEnd serves all passes of the loop, so the refusal has to be lifted here. Otherwise
        // the next pass would still get no manager and stop at its ASSERT.
        m_BackEnd.Refuse(kind, false);
    }
}

TEST_F(FbxImporterTest, ManagerVersionsAndSettings)
{
    FbxManager* pManager = FbxManager::Create();
    EXPECT_STREQ(pManager->GetVersion(), "FBX layer 1.0 (in memory)");
    int major, minor, revision;
    FbxManager::GetFileFormatVersion(major, minor, revision);
    EXPECT_EQ(major, 7);
    FbxIOSettings* pSettings = FbxIOSettings::Create(pManager, "IOSRoot");
    EXPECT_STREQ(pSettings->GetName(), "IOSRoot");
    // Nothing has been stored under this path yet, so the answer is the default passed in.
    EXPECT_FALSE(pSettings->GetBoolProp("Import|AdvOptGrp|FileFormat|Fbx|Material", false));
    pSettings->SetBoolProp("Import|AdvOptGrp|FileFormat|Fbx|Material", true);
    EXPECT_TRUE(pSettings->GetBoolProp("Import|AdvOptGrp|FileFormat|Fbx|Material", false));
    pSettings->SetBoolProp("Import|AdvOptGrp|FileFormat|Fbx|Material", false);
    // The default is true here, so a false answer can only be the stored value.
    EXPECT_FALSE(pSettings->GetBoolProp("Import|AdvOptGrp|FileFormat|Fbx|Material", true));
    // Objects left alive are destroyed with the manager (the sanitizer sees any leak).
    FbxImporter::Create(pManager, "");
    FbxScene::Create(pManager, "");
    // Destroyed ahead of its manager: the manager must then leave it out when it destroys what is
    // still alive.
    FbxScene::Create(pManager, "")->Destroy();
    pManager->Destroy();
}

TEST_F(FbxImporterTest, InitializeAndImportOutcomes)
{
    // Expected ids written as plain numbers (1, 2, 9) also pin the values of the enumerators that
    // the same rows hand to the file.
    const struct
    {
        const char* m_pPath;
        int m_nVersion;
        int m_nOpenError;
        int m_nImportError;
        bool m_bBuildBeforeFailing;
        bool m_bIsFBX;
        // Expected:
        bool m_bInitialized, m_bImported;
        int m_nErrorId;
        int m_nNodes; // below the root after the import
    } kCases[] = {
        {"good.fbx", 7400, 0, 0, false, true, true, true, eFbxErrorNone, 1},
        {"old.fbx", 6100, eFbxErrorFileVersionNotSupportedAnymore, 0, false, true, false, false, 1, 0},
        {"new.fbx", 9900, eFbxErrorFileVersionNotSupportedYet, 0, false, true, false, false, 2, 0},
        {"locked.fbx", 7400, 0, eFbxErrorPasswordRequired, false, true, true, false, 9, 0},
        {"partial.fbx", 7400, 0, eFbxErrorFileCorrupted, true, true, true, false, eFbxErrorFileCorrupted, 1},
        {"model.obj", 0, 0, 0, false, false, true, true, eFbxErrorNone, 1},
        {"missing.fbx", 0, 0, 0, false, true, false, false, eFbxErrorFileNotOpened, 0},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.m_pPath);
        // No file is added under this name, so Initialize meets a path the back end does not know
        // and the version stays 0.
        if (std::strcmp(c.m_pPath, "missing.fbx"))
        {
            FbxMemoryFile& file = m_BackEnd.AddFile(c.m_pPath);
            file.m_nVersion = c.m_nVersion;
            file.m_bIsFBX = c.m_bIsFBX;
            file.m_nOpenError = c.m_nOpenError;
            file.m_OpenErrorText = "cannot open";
            file.m_nImportError = c.m_nImportError;
            file.m_ImportErrorText = "cannot import";
            file.m_bBuildBeforeFailing = c.m_bBuildBeforeFailing;
            // The null parent puts Hips directly below the root, which is the one node counted at
            // the end. For partial.fbx it is built before the error is raised, so a failed import
            // still leaves 1 node; locked.fbx leaves 0.
            file.m_Build = [](CFbxSceneBuilder& b) { b.AddNode(nullptr, "Hips", FbxNodeAttribute::eSkeleton); };
        }
        FbxManager* pManager = FbxManager::Create();
        FbxImporter* pImporter = FbxImporter::Create(pManager, "");
        pImporter->ParseForGlobalSettings(true);
        FbxIOSettings* pSettings = FbxIOSettings::Create(pManager, "IOSRoot");
        const bool bInitialized = pImporter->Initialize(c.m_pPath, -1, pSettings);
        EXPECT_EQ(bInitialized, c.m_bInitialized);
        int major, minor, revision;
        pImporter->GetFileVersion(major, minor, revision);
        // The three parts are put back into the file's number: 7, 4, 0 gives 7400 and 6, 1, 0
        // gives 6100. The version is known even when Initialize refused it.
        EXPECT_EQ(major * 1000 + minor * 100 + revision, c.m_nVersion);
        FbxScene* pScene = FbxScene::Create(pManager, "");
        bool bImported = false;
        if (bInitialized)
        {
            EXPECT_EQ(pImporter->IsFBX(), c.m_bIsFBX);
            bImported = pImporter->Import(pScene);
        }
        else
        {
            EXPECT_STRNE(pImporter->GetLastErrorString(), "");
        }
        EXPECT_EQ(bImported, c.m_bImported);
        EXPECT_EQ(pImporter->GetLastErrorID(), c.m_nErrorId);
        if (c.m_nImportError)
        {
            EXPECT_STREQ(pImporter->GetLastErrorString(), "cannot import");
        }
        // A new scene already has its root, so this holds for rows that import nothing too.
        EXPECT_EQ(pScene->GetRootNode()->GetChildCount(), c.m_nNodes);
        pManager->Destroy();
    }
}

TEST_F(FbxImporterTest, ImportBeforeInitializeFails)
{
    FbxManager* pManager = FbxManager::Create();
    FbxImporter* pImporter = FbxImporter::Create(pManager, "");
    EXPECT_FALSE(pImporter->Import(FbxScene::Create(pManager, "")));
    EXPECT_EQ(pImporter->GetLastErrorID(), eFbxErrorNotInitialized);
    EXPECT_FALSE(pImporter->Initialize(""));
    EXPECT_FALSE(pImporter->IsFBX());
    pManager->Destroy();
}

TEST_F(FbxImporterTest, FrameRates)
{
    const struct
    {
        int m_nMode;
        double m_Custom;
        bool m_bReported;
        double m_Rate;
    } kCases[] = {{-1, 0, false, 0}, {0, 0, false, 0}, {6, 0, true, 30}, {11, 0, true, 24}, {14, 12.5, true, 12.5}, {99, 0, false, 0}};
    for (const auto& c : kCases)
    {
        FbxMemoryFile& file = m_BackEnd.AddFile("rate.fbx");
        // Both fields are set in each pass because all rows use the same file name.
        file.m_nTimeMode = c.m_nMode;
        file.m_CustomFrameRate = c.m_Custom;
        FbxManager* pManager = FbxManager::Create();
        FbxImporter* pImporter = FbxImporter::Create(pManager, "");
        FbxTime::EMode mode = FbxTime::eFrames30;
        EXPECT_FALSE(pImporter->GetFrameRate(mode)) << "before Initialize";
        ASSERT_TRUE(pImporter->Initialize("rate.fbx"));
        ASSERT_TRUE(pImporter->Import(FbxScene::Create(pManager, "")));
        // Modes -1, 0 and 99 must report no rate. For 14 the rate is the file's own 12.5, and
        // since the static GetFrameRate below sees just the mode, the layer has to keep that
        // custom rate outside the importer.
        EXPECT_EQ(pImporter->GetFrameRate(mode), c.m_bReported) << c.m_nMode;
        if (c.m_bReported)
        {
            EXPECT_EQ(int(mode), c.m_nMode);
            EXPECT_DOUBLE_EQ(FbxTime::GetFrameRate(mode), c.m_Rate);
        }
        pManager->Destroy();
    }
}
} // namespace
