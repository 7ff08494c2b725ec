/*
 * Checks how the data model connects, shuts down and reports its memory, all through the
 * process-wide g_pDataModel and g_pDmSerializers. The connection test passes a factory that
 * supplies no interface, so the refusal path runs. The shutdown test works in a child process,
 * because it empties the encoding registry that this process still needs.
 */
#include <unistd.h>

#include <string>

#include "serializers/dmserializers.h"
#include "tests/logcapture.h"
#include "tests/serializers/serializertest.h"

namespace
{

void* NoInterfaces(const char*, int* pReturnCode)
{
    // The return code is optional, so it is written only when the caller passes a pointer.
    if (pReturnCode)
        *pReturnCode = IFACE_FAILED;
    return nullptr;
}

using AppSystem = SerializerTest;

TEST_F(AppSystem, ConnectNeedsTheFileSystem)
{
    CLogCapture log;
    EXPECT_FALSE(ConnectDataModel(NoInterfaces));
    // The first system refuses, so the others are not asked.
    EXPECT_EQ(log.Warnings(), "DataModel needs the file system to function");
    EXPECT_EQ(g_pDmSerializers->QueryInterface("KDmSerializers001"), g_pDmSerializers);
    EXPECT_EQ(g_pDmSerializers->QueryInterface("kdmserializers001"), nullptr);
}

// Shutting down forgets the encodings but keeps the formats; it runs in a process of its own.
TEST_F(AppSystem, ShutdownForgetsEncodingsOnly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [] {
        const int nFormats = g_pDataModel->GetFormatCount();
        ShutdownDataModel();
        const bool bOk = g_pDataModel->GetEncodingCount() == 0 && g_pDataModel->GetFormatCount() == nFormats;
        // _exit skips atexit handlers and static destructors, so the status carries bOk alone.
        _exit(bOk ? 0 : 1);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST_F(AppSystem, MemoryStatsTable)
{
    const DmFileId_t fileid = NewFile();
    CDmElement* pRoot = Make("root", fileid);
    pRoot->SetValue<int>("value", 1);
    Make("other", fileid, "DmeElement");
    CLogCapture log;
    g_pDataModel->DisplayMemoryStats();
    const std::string& text = log.Text();
    // rfind from position 0 can match only at the very start, so the table header must be the
    // first text logged.
    EXPECT_EQ(text.rfind("Dm Memory usage: type\t\t\t\tcount\ttotalsize\twastage %\touter", 0), 0u) << text;
    EXPECT_NE(text.find("\nDmElement                               \t     1\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\nDmeElement                              \t     1\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\nTotals                                  \t     2\t"), std::string::npos) << text;
    EXPECT_EQ(g_pDataModel->EstimateMemoryUsage(DMELEMENT_HANDLE_INVALID, TD_ALL), 0);
}

}  // namespace
