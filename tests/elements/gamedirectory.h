// A temporary game directory and its content twin for one test: <root>/game/mod is the "MOD" and
// "GAME" search path, <root>/content/mod its content directory. Removed with its search paths at
// the end of the test.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/connectlists.h"
#include "platform/public/ifilesystem.h"

class CTestGameDirectory
{
public:
    CTestGameDirectory()
    {
        char pattern[] = "/tmp/scenepress-gamedir-XXXXXX";
        if (mkdtemp(pattern))
            m_Root = pattern;
        std::filesystem::create_directories(Game());
        std::filesystem::create_directories(Content());
        g_pFullFileSystem->AddSearchPath(Game().c_str(), "MOD");
        g_pFullFileSystem->AddSearchPath(Game().c_str(), "GAME");
    }
    ~CTestGameDirectory()
    {
        g_pFullFileSystem->RemoveSearchPaths("MOD");
        g_pFullFileSystem->RemoveSearchPaths("GAME");
        std::error_code error;
        if (!m_Root.empty())
            std::filesystem::remove_all(m_Root, error);
    }
    CTestGameDirectory(const CTestGameDirectory&) = delete;
    CTestGameDirectory& operator=(const CTestGameDirectory&) = delete;

    const std::string& Root() const { return m_Root; }
    std::string Game() const { return m_Root + "/game/mod"; }
    std::string Content() const { return m_Root + "/content/mod"; }

    // Writes a file below the root, making its folders.
    void Write(const std::string& relative, const std::string& text) const
    {
        const std::filesystem::path path = m_Root + "/" + relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

private:
    std::string m_Root;
};
