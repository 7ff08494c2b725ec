/*
 * Supplies updaters that do no conversion, so tests can see which ones the data model calls and in
 * what order. The updaters append to one shared list, which the fixture's SetUp clears. They are
 * static objects because the data model is handed their addresses.
 */
#include "tests/serializers/testformats.h"

#include "datamodel/datamodel.h"

namespace
{
class CTestFormat final : public IDmFormatUpdater
{
public:
    CTestFormat(const char* pName, int nVersion, const char* pEncoding)
        : m_pName(pName), m_nVersion(nVersion), m_pEncoding(pEncoding)
    {
    }
    const char* GetName() const override { return m_pName; }
    const char* GetDescription() const override { return "test format"; }
    const char* GetExtension() const override { return "tst"; }
    int GetCurrentVersion() const override { return m_nVersion; }
    const char* GetDefaultEncoding() const override { return m_pEncoding; }
    bool Update(CDmElement** ppRoot, int nSourceVersion) override
    {
        // Records the version the data came from, not the updater's own: "testmodel:3" for a
        // version 3 source.
        TestUpdaterCalls().calls.push_back(std::string(m_pName) + ":" + std::to_string(nSourceVersion));
        return ppRoot != nullptr;
    }

private:
    const char* m_pName;
    int m_nVersion;
    const char* m_pEncoding;
};

class CTestLegacy final : public IDmLegacyUpdater
{
public:
    const char* GetName() const override { return "keyvalues2_flat_v1"; }
    bool IsLatestVersion() const override { return false; }
    bool Update(CDmElement** ppRoot) override
    {
        TestUpdaterCalls().calls.push_back("legacy");
        return ppRoot != nullptr;
    }
    bool DoFixup(CDmElement*) override { return true; }
};

CTestFormat s_Model("testmodel", 15, "keyvalues2");
CTestFormat s_Zef("testzef", 1, "binary");
// A null default encoding covers a format that names none.
CTestFormat s_NoEncoding("noencoding", 1, nullptr);
CTestLegacy s_Legacy;
}  // namespace

UpdaterCalls& TestUpdaterCalls()
{
    static UpdaterCalls s_Calls;
    return s_Calls;
}

void RegisterTestFormats()
{
    // SetUp calls this for each test, while the data model should receive each updater once per
    // process.
    static bool s_bDone = false;
    if (s_bDone)
        return;
    s_bDone = true;
    g_pDataModel->AddFormatUpdater(&s_Model);
    g_pDataModel->AddFormatUpdater(&s_Zef);
    g_pDataModel->AddFormatUpdater(&s_NoEncoding);
    g_pDataModel->AddLegacyUpdater(&s_Legacy);
}
