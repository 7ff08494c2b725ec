// Reads that meet elements already loaded, with element classes: a failed read leaves every element,
// handle, id and file id from before it as it was, and an element that a read drops or replaces
// takes no other element of the file, nor one the loaded tree uses, with it.
#include <cstring>
#include <string>

#include "elements/geometry/dmedag.h"
#include "foundation/utlbuffer.h"
#include "tests/datamodelstate.h"
#include "tests/elements/elementtest.h"
#include "tests/fakes/datamodelenvironment.h"

namespace
{
int HiddenElements()
{
    int n = 0;
    for (DmElementHandle_t h = g_pDataModel->FirstAllocatedElement(); h != DMELEMENT_HANDLE_INVALID;
         h = g_pDataModel->NextAllocatedElement(h))
        n += g_pDataModel->GetElement(h) ? 0 : 1;
    return n;
}

class ReadConflicts : public ElementTest
{
protected:
    // File b: a root with an int, a dag and the dag's transform at (1, 2, 3); the root may list the
    // transform itself, after the dag, which puts the transform before the dag in a flat file. File
    // a refers to the dag and the transform.
    void MakeFiles(bool bRootListsTransform = false)
    {
        m_BFile = g_pDataModel->FindOrCreateFileId(Name("b").c_str());
        CDmElement* pRoot = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "b root", m_BFile));
        CDmeDag* pDag = GetElement<CDmeDag>(g_pDataModel->CreateElement("DmeDag", "dag", m_BFile));
        ASSERT_TRUE(pRoot && pDag && pDag->GetTransform());
        pDag->GetTransform()->SetName("xf");
        pDag->GetTransform()->SetPosition(Vector(1, 2, 3));
        pRoot->SetValue("version", 1);
        pRoot->SetValue<DmElementHandle_t>("dag", pDag->GetHandle());
        if (bRootListsTransform)
            pRoot->SetValue<DmElementHandle_t>("xf", pDag->GetTransform()->GetHandle());
        g_pDataModel->SetFileRoot(m_BFile, pRoot->GetHandle());
        m_hRoot = pRoot->GetHandle();
        m_hDag = pDag->GetHandle();
        m_hXf = pDag->GetTransform()->GetHandle();

        const DmFileId_t aFile = g_pDataModel->FindOrCreateFileId(Name("a").c_str());
        CDmElement* pA = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "a root", aFile));
        pA->SetValue<DmElementHandle_t>("link", m_hXf);
        pA->SetValue<DmElementHandle_t>("dagLink", m_hDag);
        g_pDataModel->SetFileRoot(aFile, pA->GetHandle());
        m_hA = pA->GetHandle();
    }

    // File b written with the encoding; edit changes the tree for the writing only.
    template <class Edit>
    std::string WriteB(const char* pEncoding, Edit&& edit)
    {
        CDmElement* pRoot = g_pDataModel->GetElement(m_hRoot);
        CDmeTransform* pXf = GetElement<CDmeTransform>(m_hXf);
        edit(pRoot, pXf, true);
        const std::string data = Write(pRoot, pEncoding);
        edit(pRoot, pXf, false);
        return data;
    }
    std::string WriteB(const char* pEncoding)
    {
        return WriteB(pEncoding, [](CDmElement*, CDmeTransform*, bool) {});
    }

    static std::string Write(CDmElement* pRoot, const char* pEncoding)
    {
        const bool bBinary = g_pDataModel->IsEncodingBinary(pEncoding);
        CUtlByteBuffer buf(0, 0, bBinary ? 0 : CUtlByteBuffer::TEXT_BUFFER);
        EXPECT_TRUE(g_pDataModel->Serialize(buf, pEncoding, "model", pRoot->GetHandle()));
        return std::string(static_cast<const char*>(buf.Base()), size_t(buf.TellPut()));
    }

    // Reads into the file of the name (Name(pFile)); the root's handle, or -1 when the read fails.
    static DmElementHandle_t Read(const std::string& data, const char* pEncoding, const std::string& file,
                                  DmIdConflictMode_t mode)
    {
        const bool bBinary = g_pDataModel->IsEncodingBinary(pEncoding);
        CUtlByteBuffer buf(data.data(), int(data.size()), CUtlByteBuffer::READ_ONLY | (bBinary ? 0 : CUtlByteBuffer::TEXT_BUFFER));
        DmElementHandle_t hRoot = DMELEMENT_HANDLE_INVALID;
        if (!g_pDataModel->Unserialize(buf, pEncoding, "", nullptr, file.c_str(), mode, hRoot))
            return DMELEMENT_HANDLE_INVALID;
        return hRoot;
    }

    // The same file cut in its last element, after every element of it has been met.
    static std::string Cut(const std::string& data) { return data.substr(0, data.size() - 3); }

    std::string Name(const char* pFile) const { return "/elementtests/readconflicts/" + m_Tag + "/" + pFile + ".zef"; }

    // Starts a case afresh: its files get names of their own.
    void NextCase(const std::string& tag)
    {
        CDataModelEnvironment::UnloadAllFiles();
        m_Tag = tag;
    }

    std::string m_Tag = "first";
    DmFileId_t m_BFile = DMFILEID_INVALID;
    DmElementHandle_t m_hRoot = DMELEMENT_HANDLE_INVALID;
    DmElementHandle_t m_hDag = DMELEMENT_HANDLE_INVALID;
    DmElementHandle_t m_hXf = DMELEMENT_HANDLE_INVALID;
    DmElementHandle_t m_hA = DMELEMENT_HANDLE_INVALID;
};

// Each failed read: of a file that another file refers into while it is not loaded, replacing the
// loaded elements of a copy (mode 1), and of a loaded file read again after it changed (mode 0, which
// writes the binary file's values into the loaded elements).
TEST_F(ReadConflicts, AFailedReadLeavesWhatWasThereAsItWas)
{
    enum Setting_t
    {
        UNLOADED,
        REPLACING_COPY,
        CHANGED_FILE,
    };
    const struct
    {
        const char* m_pName;
        Setting_t m_Setting;
        DmIdConflictMode_t m_nMode;
    } cases[] = {
        {"unloaded", UNLOADED, CR_DELETE_NEW},
        {"replacing", REPLACING_COPY, CR_DELETE_OLD},
        {"changed", CHANGED_FILE, CR_DELETE_NEW},
    };
    for (const auto& c : cases)
    for (const char* pEncoding : {"binary", "keyvalues2"})
    {
        SCOPED_TRACE(std::string(c.m_pName) + " " + pEncoding);
        NextCase(std::string(c.m_pName) + pEncoding);
        MakeFiles();
        std::string data = WriteB(pEncoding, [&](CDmElement* pRoot, CDmeTransform* pXf, bool bChange) {
            if (c.m_Setting != CHANGED_FILE)
                return;
            pRoot->SetValue("version", bChange ? 2 : 1);
            pXf->SetPosition(bChange ? Vector(4, 5, 6) : Vector(1, 2, 3));
            if (bChange)
                pRoot->SetValue("added", 7);
            else
                pRoot->RemoveAttribute("added");
        });
        if (c.m_Setting == UNLOADED)
        {
            // The dag's transform goes as an element of the file, keeping its handle for a's
            // reference, not with the dag.
            g_pDataModel->UnloadFile(m_BFile);
            ASSERT_EQ(g_pDataModel->GetElement(m_hXf), nullptr);
            ASSERT_NE(HandleText(m_hXf).find(" kept for "), std::string::npos);
        }
        const std::string file = Name(c.m_Setting == REPLACING_COPY ? "b copy" : "b");

        const std::string before = DescribeDataModelState();
        EXPECT_EQ(Read(Cut(data), pEncoding, file, c.m_nMode), DMELEMENT_HANDLE_INVALID);
        EXPECT_EQ(DescribeDataModelState(), before);

        // The file whole reads, and the other file's references reach its elements.
        ASSERT_NE(Read(data, pEncoding, file, c.m_nMode), DMELEMENT_HANDLE_INVALID);
        const CDmElement* pA = g_pDataModel->GetElement(m_hA);
        ASSERT_NE(pA, nullptr);
        EXPECT_EQ(pA->GetValue<DmElementHandle_t>("link"), m_hXf);
        const CDmeTransform* pXf = GetElement<CDmeTransform>(m_hXf);
        ASSERT_NE(pXf, nullptr);
        EXPECT_STREQ(pXf->GetName(), "xf");
        // A loaded element of the file takes the binary file's values; the keyvalues2 reader drops
        // what it read in its place.
        const bool bChanged = c.m_Setting == CHANGED_FILE && !strcmp(pEncoding, "binary");
        EXPECT_EQ(pXf->GetPosition(), bChanged ? Vector(4, 5, 6) : Vector(1, 2, 3));
        const CDmeDag* pDag = GetElement<CDmeDag>(pA->GetValue<DmElementHandle_t>("dagLink"));
        ASSERT_NE(pDag, nullptr);
        EXPECT_EQ(pDag->GetTransform(), pXf);
    }
}

// Mode 1 replaces a loaded dag and its transform: the element read takes each one's handle, so the
// other file's reference reaches the transform read, and the dag read keeps it, whichever of the two
// the file lists first.
TEST_F(ReadConflicts, ReplacingADagKeepsTheTransformRead)
{
    const struct
    {
        const char* m_pEncoding;
        bool m_bTransformFirst;
    } cases[] = {
        {"binary", false}, {"keyvalues2", false}, {"binary", true}, {"keyvalues2_flat", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_pEncoding) + (c.m_bTransformFirst ? " transform first" : " dag first"));
        NextCase(std::string(c.m_pEncoding) + (c.m_bTransformFirst ? "xf" : "dag"));
        MakeFiles(c.m_bTransformFirst);
        const std::string data = WriteB(c.m_pEncoding, [](CDmElement*, CDmeTransform* pXf, bool bChange) {
            pXf->SetPosition(bChange ? Vector(4, 5, 6) : Vector(1, 2, 3));
        });

        ASSERT_EQ(Read(data, c.m_pEncoding, Name("b copy"), CR_DELETE_OLD), m_hRoot);
        const CDmeDag* pDag = GetElement<CDmeDag>(m_hDag);
        ASSERT_NE(pDag, nullptr);
        EXPECT_EQ(pDag->GetFileId(), g_pDataModel->FindFileId(Name("b copy").c_str()));
        ASSERT_NE(pDag->GetTransform(), nullptr);
        EXPECT_EQ(pDag->GetTransform()->GetHandle(), m_hXf);
        EXPECT_EQ(pDag->GetTransform()->GetPosition(), Vector(4, 5, 6));
        EXPECT_EQ(g_pDataModel->GetElement(m_hA)->GetValue<DmElementHandle_t>("link"), m_hXf);
        // The elements replaced are gone, not kept out of sight.
        EXPECT_EQ(HiddenElements(), 0);
        EXPECT_EQ(g_pDataModel->NumElementsInFile(m_BFile), 0);
    }
}

// Mode 0 drops the elements read whose ids loaded elements carry; an element dropped does not take
// what it refers to with it: neither the loaded transform that its inline transform's referrers were
// turned to, nor a transform of the file that another element of it refers to.
TEST_F(ReadConflicts, DroppingAnElementReadKeepsWhatItRefersTo)
{
    // Texts of a root holding, inline, a dag with the loaded dag's id (its "id" line first or last)
    // and that dag's transform with the given id and name; the root refers to the transform by id.
    const auto text = [this](bool bDagIdLast, const std::string& xfId, const char* pXfName) {
        const std::string written = WriteB("keyvalues2");
        const std::string dagIdLine =
            "\"id\" \"elementid\" \"" + ObjectIdText(g_pDataModel->GetElement(m_hDag)->GetId()) + "\"\n";
        return written.substr(0, written.find('\n') + 1) + "\"DmElement\"\n{\n\"dag\" \"DmeDag\"\n{\n" +
               (bDagIdLast ? "" : dagIdLine) + "\"transform\" \"DmeTransform\"\n{\n\"id\" \"elementid\" \"" + xfId +
               "\"\n\"name\" \"string\" \"" + pXfName + "\"\n\"position\" \"vector3\" \"9 9 9\"\n}\n" +
               (bDagIdLast ? dagIdLine : "") + "}\n\"xfLink\" \"element\" \"" + xfId + "\"\n}\n";
    };
    const struct
    {
        const char* m_pName;
        bool m_bDagIdLast;
        bool m_bLoadedTransform;  // the transform read carries the loaded transform's id
        const char* m_pLinked;    // the name of the transform the root's "xfLink" reaches
    } cases[] = {
        {"the loaded dag's transform inline, the dag's id last", true, true, "xf"},
        {"a new transform of the loaded dag that the root refers to", false, false, "new xf"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_pName);
        NextCase(c.m_pLinked);
        MakeFiles();
        const std::string xfId = c.m_bLoadedTransform ? ObjectIdText(g_pDataModel->GetElement(m_hXf)->GetId())
                                                      : "00000000-0000-4000-8000-0000000000a1";
        const DmElementHandle_t hRead =
            Read(text(c.m_bDagIdLast, xfId, c.m_bLoadedTransform ? "read xf" : "new xf"), "keyvalues2", Name("read"),
                 CR_DELETE_NEW);
        ASSERT_NE(hRead, DMELEMENT_HANDLE_INVALID);
        const CDmElement* pRead = g_pDataModel->GetElement(hRead);
        EXPECT_EQ(pRead->GetValue<DmElementHandle_t>("dag"), m_hDag);
        const CDmeDag* pDag = GetElement<CDmeDag>(m_hDag);
        ASSERT_NE(pDag, nullptr);
        ASSERT_NE(pDag->GetTransform(), nullptr);
        EXPECT_EQ(pDag->GetTransform()->GetHandle(), m_hXf);
        EXPECT_EQ(pDag->GetTransform()->GetPosition(), Vector(1, 2, 3));
        const CDmElement* pLinked = g_pDataModel->GetElement(pRead->GetValue<DmElementHandle_t>("xfLink"));
        ASSERT_NE(pLinked, nullptr);
        EXPECT_STREQ(pLinked->GetName(), c.m_pLinked);
        EXPECT_EQ(HiddenElements(), 0);
    }
}
}  // namespace
