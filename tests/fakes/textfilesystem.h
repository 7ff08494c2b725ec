// Files held in memory by name, for readers that take a file system ("#include" and "#base" lines):
// each open reads a copy of the text. Fakes that make a file's text from its name override FileText.
#pragma once
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "foundation/nullfilesystem.h"

class CTextFileSystem : public CNullFileSystem
{
public:
    std::map<std::string, std::string> m_Files;
    int m_nOpen = 0;

    FileHandle_t Open(const char* pFileName, const char*, const char*) override
    {
        std::string text;
        if (!pFileName || !FileText(pFileName, &text))
            return nullptr;
        ++m_nOpen;
        return new std::string(std::move(text));
    }
    bool Close(FileHandle_t file, bool) override
    {
        delete static_cast<std::string*>(file);
        return true;
    }
    int64_t Size(FileHandle_t file) override { return int64_t(static_cast<std::string*>(file)->size()); }
    int Read(void* pOutput, int size, FileHandle_t file) override
    {
        const std::string& text = *static_cast<std::string*>(file);
        const int n = std::min(size, int(text.size()));
        memcpy(pOutput, text.data(), size_t(n));
        return n;
    }
    void* AllocOptimalReadBuffer(FileHandle_t, unsigned size, unsigned) override { return new char[size]; }
    void FreeOptimalReadBuffer(void* p) override { delete[] static_cast<char*>(p); }

protected:
    // False when there is no such file.
    virtual bool FileText(const std::string& name, std::string* pText)
    {
        auto it = m_Files.find(name);
        if (it == m_Files.end())
            return false;
        *pText = it->second;
        return true;
    }
};
