/*
 * Feeds QSK text held in memory through CDmQskSerializer and finds the model, mesh and bind state
 * in the tree it returns. Read and ReadForDeathTest both go through ReadText, so the tests of
 * fatal messages use the same reader setup as the rest. The lookups build on one another and pass
 * null along, so a test can write Bind(Read(text)) and check just the final pointer.
 */
#include "tests/importers/qsk/qsktest.h"

#include <cstdio>

#include "foundation/utlbuffer.h"
#include "platform/corert/dbg.h"

const char* const kQskNodes = "version 1\n"
                              "nodes\n"
                              "0 \"root\" -1\n"
                              "2 \"a\" 0\n"
                              "5 \"b\" 0\n"
                              "7 \"c\" 0\n"
                              "9 \"d\" 0\n"
                              "end\n";

namespace
{
CDmElement* ReadText(const std::string& text, DmFileId_t fileid, const QskReadSettings& settings, int* pUpAxis)
{
    CDmQskSerializer reader;
    reader.SetImportSkeleton(true);
    reader.SetNodeNameIsFileBase(false);
    reader.SetUpAxis(settings.m_nUpAxis);
    reader.SetAnimation(settings.m_bAnimation);
    reader.SetFrameRate(settings.m_flFrameRate);
    CUtlByteBuffer buf(text.data(), int(text.size()), CUtlByteBuffer::READ_ONLY | CUtlByteBuffer::TEXT_BUFFER);
    // Messages name this path whatever file id the elements go into, so expected texts can quote
    // it.
    CDmElement* pRoot = reader.Parse(buf, fileid, "/models/test.qsk");
    // Asked after Parse, because an UPAXIS comment in the text can replace the axis set above.
    if (pUpAxis)
        *pUpAxis = reader.GetUpAxis();
    return pRoot;
}

// EXPECT_EXIT matches its pattern against the stderr of the dying process, so the messages have to
// be written there.
class CStderrListener : public ILoggingListener
{
public:
    void Log(const LoggingContext_t*, const char* pMessage) override { fputs(pMessage, stderr); }
};
}  // namespace

CDmElement* QskTest::Read(const std::string& text, const QskReadSettings& settings)
{
    return ReadText(text, m_File, settings, &m_nReaderUpAxis);
}

CDmeModel* QskTest::Model(const CDmElement* pRoot)
{
    const CDmAttribute* pSkeleton = pRoot ? pRoot->FindAttribute("skeleton") : nullptr;
    return pSkeleton ? pSkeleton->GetValueElement<CDmeModel>() : nullptr;
}

CDmeMesh* QskTest::Mesh(const CDmElement* pRoot)
{
    CDmeModel* pModel = Model(pRoot);
    for (int i = 0; pModel && i < pModel->GetChildCount(); ++i)
    {
        CDmeDag* pChild = pModel->GetChild(i);
        // Root joints are children of the model too, so the name and the shape's type must both
        // fit. The cast gives null for a null shape.
        if (pChild && !strcmp(pChild->GetName(), "test") && dynamic_cast<CDmeMesh*>(pChild->GetShape()))
            return static_cast<CDmeMesh*>(pChild->GetShape());
    }
    return nullptr;
}

CDmeVertexData* QskTest::Bind(const CDmElement* pRoot)
{
    CDmeMesh* pMesh = Mesh(pRoot);
    return pMesh ? pMesh->GetBindBaseState() : nullptr;
}

void ReadForDeathTest(const std::string& text, const char* pUncreatableType)
{
    // Static because it stays registered after this function returns.
    static CStderrListener s_Listener;
    LoggingSystem_RegisterLoggingListener(&s_Listener);
    // A registration without a factory takes the type's place; the process ends with the test.
    if (pUncreatableType)
        g_pDataModel->AddElementFactory(new CDmFactoryRegistration(pUncreatableType, nullptr, false));
    ReadText(text, g_pDataModel->FindOrCreateFileId("/death/test.qsk"), QskReadSettings(), nullptr);
}

std::string Literal(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        // Example: "test.qsk(3)" becomes "test\.qsk\(3\)".
        if (strchr("\\^$.|?*+()[]{}", c))
            out += '\\';
        out += c;
    }
    return out;
}
