/*
 * Checks how a file name becomes a full path under the first "MOD" search path, and how that path
 * maps to its twin under "content". The fixture owns a file system and publishes it through
 * g_pFullFileSystem. A test fills the "MOD" list first, then calls the path functions and compares
 * both the answer and the text left in the buffer.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/connectlists.h"
#include "foundation/modpath.h"
#include "modules/vaultio/vaultio.h"
#include "tests/logcapture.h"

namespace
{
class ModPathTest : public ::testing::Test
{
protected:
    // GetPathInMod and GetPathInModContent take no file system argument, so the global must be set
    // before a test body runs. TearDown clears it before m_pFileSystem is destroyed, which keeps
    // it from dangling.
    void SetUp() override { g_pFullFileSystem = m_pFileSystem.get(); }
    void TearDown() override { g_pFullFileSystem = nullptr; }
    // Replaces the whole "MOD" list; an empty list leaves no mod path at all.
    void SetModPaths(std::initializer_list<const char*> paths)
    {
        m_pFileSystem->RemoveSearchPaths("MOD");
        for (const char* p : paths)
            m_pFileSystem->AddSearchPath(p, "MOD");
    }
    std::unique_ptr<IVaultFileSystem> m_pFileSystem{CreateVaultFileSystem()};
};
}  // namespace

TEST_F(ModPathTest, GamePathAndItsContentTwin)
{
    struct Case
    {
        std::vector<const char*> modPaths;
        const char* pName;
        const char* pInMod;
        const char* pInContent;
    };
    // A null name gives the folder without a final separator, while an empty name keeps one.
    // "Game" is matched without regard to case, and of two paths the first wins.
    const Case cases[] = {
        {{"/x/game/mymod"}, "a.txt", "/x/game/mymod/a.txt", "/x/content/mymod/a.txt"},
        {{"/x/game/mymod/", "/y/game/other"}, nullptr, "/x/game/mymod", "/x/content/mymod"},
        {{"/x/Game/m", "/y/z"}, "sub\\b.txt", "/x/Game/m/sub/b.txt", "/x/content/m/sub/b.txt"},
        {{"/x/game/m"}, "", "/x/game/m/", "/x/content/m/"},
    };
    for (const Case& c : cases)
    {
        // All rows share one file system, so a path left from the row before would still come
        // first and win.
        m_pFileSystem->RemoveSearchPaths("MOD");
        for (const char* p : c.modPaths)
            m_pFileSystem->AddSearchPath(p, "MOD");
        char out[256];
        EXPECT_TRUE(GetPathInMod(c.pName, out, sizeof(out)));
        EXPECT_STREQ(out, c.pInMod);
        EXPECT_TRUE(GetPathInModContent(c.pName, out, sizeof(out)));
        EXPECT_STREQ(out, c.pInContent);
    }
}

TEST_F(ModPathTest, ModOutsideAGameFolderIsKeptWithAWarning)
{
    // "games" merely begins with "game"; the whole folder name has to match.
    SetModPaths({"/srv/games/m"});
    CLogCapture log;
    char out[64];
    EXPECT_TRUE(GetPathInModContent("a.txt", out, sizeof(out)));
    EXPECT_STREQ(out, "/srv/games/m/a.txt");
    EXPECT_EQ(log.Warnings(), "Current mod isn't in a subdirectory of \"game\"!\n");
}

TEST_F(ModPathTest, PathsThatDoNotFitAreRefused)
{
    SetModPaths({"/x/game/m"});
    const std::string inMod = "/x/game/m/a.txt";
    char out[64];
    // The path has 15 characters, so size 15 lacks room for the terminator and 16 is the smallest
    // that works.
    EXPECT_FALSE(GetPathInMod("a.txt", out, static_cast<int>(inMod.size())));
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(GetPathInMod("a.txt", out, static_cast<int>(inMod.size() + 1)));
    EXPECT_STREQ(out, inMod.c_str());
    // Fits as a game path, but not once "game" becomes "content".
    EXPECT_FALSE(GetPathInModContent("a.txt", out, static_cast<int>(inMod.size() + 3)));
    EXPECT_STREQ(out, "");
    // "content" is three characters longer than "game": 18 characters plus the terminator make 19,
    // which is 15 + 4.
    EXPECT_TRUE(GetPathInModContent("a.txt", out, static_cast<int>(inMod.size() + 4)));
    EXPECT_STREQ(out, "/x/content/m/a.txt");
}

TEST_F(ModPathTest, LongSearchPathListsAreReadWhole)
{
    std::string longDir = "/y/" + std::string(1500, 'd');
    SetModPaths({"/x/game/m", longDir.c_str()});
    // Here the list is over 1500 characters but the answer is short, so the small buffer must be
    // enough.
    char out[64];
    EXPECT_TRUE(GetPathInMod("a", out, sizeof(out)));
    EXPECT_STREQ(out, "/x/game/m/a");

    SetModPaths({longDir.c_str()});
    std::vector<char> big(2000);
    EXPECT_TRUE(GetPathInMod("a", big.data(), static_cast<int>(big.size())));
    EXPECT_EQ(std::string(big.data()), longDir + "/a");
}

TEST_F(ModPathTest, NoModPathOrNoFileSystemGivesNothing)
{
    SetModPaths({});
    // A "GAME" path must not stand in for the absent "MOD" path.
    m_pFileSystem->AddSearchPath("/x/game/other", "GAME");
    char out[64] = "junk";
    EXPECT_FALSE(GetPathInMod("a.txt", out, sizeof(out)));
    EXPECT_STREQ(out, "");
    SetModPaths({"/x/game/m"});
    // The mod path is valid again, so the missing file system alone causes this failure.
    g_pFullFileSystem = nullptr;
    EXPECT_FALSE(GetPathInModContent("a.txt", out, sizeof(out)));
    EXPECT_STREQ(out, "");
}
