#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/strtools.h"
#include "platform/corert/keyedhash.h"
#include "tests/craftedkeys.h"
#include "tests/datamodel/dmtestelements.h"
#include "tests/logcapture.h"

namespace
{

DmUniqueId_t MakeId(uint8_t nFirst)
{
    DmUniqueId_t id{};
    id.m_Value[0] = nFirst;
    id.m_Value[15] = 0x5a;
    return id;
}

using RegistryTest = DataModelTest;

TEST_F(RegistryTest, CreateFindAndDestroy)
{
    const DmUniqueId_t id = MakeId(0x31);
    const int nBefore = g_pDataModel->GetAllocatedElementCount();
    const DmElementHandle_t h = g_pDataModel->CreateElement("DmeTestBase", nullptr, m_File, &id);
    ASSERT_NE(h, DMELEMENT_HANDLE_INVALID);
    EXPECT_STREQ(g_pDataModel->GetElementName(h), "unnamed");
    EXPECT_STREQ(g_pDataModel->GetString(g_pDataModel->GetElementType(h)), "DmeTestBase");
    EXPECT_TRUE(IsObjectIdEqual(g_pDataModel->GetElementId(h), id));
    EXPECT_EQ(g_pDataModel->FindElement(id), h);
    EXPECT_EQ(g_pDataModel->GetAllocatedElementCount(), nBefore + 1);
    EXPECT_EQ(g_pDataModel->NumElementsInFile(m_File), 1);

    // Without an id the element gets a fresh one.
    const DmElementHandle_t h2 = Create();
    EXPECT_TRUE(IsObjectIdValid(g_pDataModel->GetElementId(h2)));
    EXPECT_FALSE(IsObjectIdEqual(g_pDataModel->GetElementId(h2), id));

    g_pDataModel->SetUndoEnabled(false);
    g_pDataModel->DestroyElement(h);
    EXPECT_EQ(g_pDataModel->GetElement(h), nullptr);
    EXPECT_EQ(g_pDataModel->FindElement(id), DMELEMENT_HANDLE_INVALID);
    EXPECT_EQ(g_pDataModel->NumElementsInFile(m_File), 1);
    g_pDataModel->DestroyElement(h);  // already gone: nothing

    // The freed slot is reused under a new serial; the old handle stays dead.
    const DmElementHandle_t h3 = Create();
    EXPECT_NE(h3, h);
    EXPECT_EQ(g_pDataModel->GetElement(h), nullptr);

    // Lookups with invalid handles answer empty.
    EXPECT_STREQ(g_pDataModel->GetElementName(DMELEMENT_HANDLE_INVALID), "");
    EXPECT_EQ(g_pDataModel->GetElementType(DMELEMENT_HANDLE_INVALID), DM_INVALID_SYMBOL);
    EXPECT_FALSE(IsObjectIdValid(g_pDataModel->GetElementId(h)));
}

TEST_F(RegistryTest, UnknownTypeWarnsAndGivesInvalidHandle)
{
    const int nEntries = g_pDataModel->GetAllocatedElementCount();
    CLogCapture log;
    EXPECT_EQ(Create("DmeNoSuchType"), DMELEMENT_HANDLE_INVALID);
    EXPECT_EQ(log.Warnings(), "Unable to create unknown element DmeNoSuchType!\n");
    EXPECT_EQ(Create(nullptr), DMELEMENT_HANDLE_INVALID);
    EXPECT_EQ(g_pDataModel->GetAllocatedElementCount(), nEntries);

    // Type names match without regard to case.
    EXPECT_NE(Create("dmetestbase"), DMELEMENT_HANDLE_INVALID);
}

TEST_F(RegistryTest, FactoryDictionaryInNameOrder)
{
    ASSERT_TRUE(g_pDataModel->HasElementFactory("DmElement"));
    EXPECT_FALSE(g_pDataModel->HasElementFactory(nullptr));
    EXPECT_EQ(g_pDataModel->GetElementFactory(nullptr), nullptr);
    const char* pPrevious = nullptr;
    int nCount = 0;
    for (int i = g_pDataModel->FirstFactory(); i != -1; i = g_pDataModel->NextFactory(i))
    {
        ASSERT_TRUE(g_pDataModel->IsValidFactory(i));
        if (pPrevious)
        {
            EXPECT_LT(K_CompareStringsNoCase(pPrevious, g_pDataModel->GetFactoryName(i)), 0);
        }
        pPrevious = g_pDataModel->GetFactoryName(i);
        ++nCount;
    }
    // DmElement, DmeElement, the three test classes, and the classes other tests of this program add.
    EXPECT_GE(nCount, 5);
    EXPECT_FALSE(g_pDataModel->IsValidFactory(nCount));
}

TEST_F(RegistryTest, DuplicateFactoryReplacesWithWarning)
{
    static CDmElementFactory<CDmeTestDerived> s_Factory("DmeTestBase");
    static CDmFactoryRegistration s_Registration("DmeTestBase", &s_Factory, false);
    CDmFactoryRegistration* pOld = g_pDataModel->GetElementFactory("DmeTestBase");
    CLogCapture log;
    g_pDataModel->AddElementFactory(&s_Registration);
    EXPECT_EQ(log.Warnings(), "Factory for element type 'DmeTestBase' already exists\n");
    EXPECT_EQ(g_pDataModel->GetElementFactory("DmeTestBase"), &s_Registration);
    g_pDataModel->AddElementFactory(pOld);
}

TEST_F(RegistryTest, ReservedHandleIsTakenOverByCreation)
{
    const DmUniqueId_t id = MakeId(0x41);
    const DmElementHandle_t hReserved = g_DataModel.FindOrCreateElementHandle(id);
    ASSERT_NE(hReserved, DMELEMENT_HANDLE_INVALID);
    EXPECT_EQ(g_DataModel.GetElement(hReserved), nullptr);
    EXPECT_EQ(g_DataModel.FindOrCreateElementHandle(id), hReserved);

    const DmElementHandle_t h = g_DataModel.CreateElement("DmElement", "late", m_File, &id);
    EXPECT_EQ(h, hReserved);
    EXPECT_NE(g_DataModel.GetElement(h), nullptr);
    EXPECT_EQ(g_DataModel.FindOrCreateElementHandle(id), h);
}

TEST_F(RegistryTest, ChangeElementIdConflicts)
{
    const DmUniqueId_t idA = MakeId(0x51), idB = MakeId(0x52), idReserved = MakeId(0x53), idFree = MakeId(0x54);
    const DmElementHandle_t hA = g_DataModel.CreateElement("DmElement", "a", m_File, &idA);
    const DmElementHandle_t hB = g_DataModel.CreateElement("DmElement", "b", m_File, &idB);
    const DmElementHandle_t hReserved = g_DataModel.FindOrCreateElementHandle(idReserved);

    // No loaded element with the old id: the handle comes back unchanged.
    EXPECT_EQ(g_DataModel.ChangeElementId(hA, idFree, idB), hA);
    // The new id is taken by another loaded element.
    EXPECT_EQ(g_DataModel.ChangeElementId(hA, idA, idB), DMELEMENT_HANDLE_INVALID);
    EXPECT_EQ(g_DataModel.FindElement(idA), hA);

    // A free id: same handle, new key.
    EXPECT_EQ(g_DataModel.ChangeElementId(hB, idB, idFree), hB);
    EXPECT_EQ(g_DataModel.FindElement(idFree), hB);
    EXPECT_EQ(g_DataModel.FindElement(idB), DMELEMENT_HANDLE_INVALID);

    // An id held by a reserved handle: the element moves into it and the old handle dies.
    EXPECT_EQ(g_DataModel.ChangeElementId(hA, idA, idReserved), hReserved);
    EXPECT_EQ(g_DataModel.GetElement(hA), nullptr);
    ASSERT_NE(g_DataModel.GetElement(hReserved), nullptr);
    EXPECT_STREQ(g_DataModel.GetElementName(hReserved), "a");
    EXPECT_EQ(g_DataModel.GetElement(hReserved)->GetHandle(), hReserved);
    EXPECT_EQ(g_DataModel.FindElement(idReserved), hReserved);
}

TEST_F(RegistryTest, SharedIdFindsTheFirstLiveElement)
{
    // Creation does not look at loaded ids; readers settle such conflicts beforehand.
    const DmUniqueId_t id = MakeId(0x61);
    const DmElementHandle_t hFirst = g_pDataModel->CreateElement("DmElement", "first", m_File, &id);
    const DmElementHandle_t hSecond = g_pDataModel->CreateElement("DmElement", "second", m_File, &id);
    ASSERT_NE(hFirst, hSecond);
    EXPECT_EQ(g_pDataModel->FindElement(id), hFirst);
    g_pDataModel->MarkHandleInvalid(hFirst);
    EXPECT_EQ(g_pDataModel->FindElement(id), hSecond);
    g_pDataModel->MarkHandleValid(hFirst);
    g_pDataModel->SetUndoEnabled(false);
    g_pDataModel->DestroyElement(hFirst);
    EXPECT_EQ(g_pDataModel->FindElement(id), hSecond);
    g_pDataModel->DestroyElement(hSecond);
    EXPECT_EQ(g_pDataModel->FindElement(id), DMELEMENT_HANDLE_INVALID);
}

// Ids whose first four bytes agree all land in one bucket of the id hash. Removing elements from
// the middle of that bucket, and keeping handles for ids of elements not in memory, must leave every
// other id where lookups find it.
TEST_F(RegistryTest, IdsSharingTheirFirstBytes)
{
    constexpr int kCount = 300;
    auto idOf = [](int i) {
        DmUniqueId_t id = MakeId(0x77);
        memcpy(id.m_Value + 8, &i, sizeof(i));
        return id;
    };
    CUtlVector<DmElementHandle_t> handles;
    for (int i = 0; i < kCount; ++i)
    {
        const DmUniqueId_t id = idOf(i);
        handles.AddToTail(g_pDataModel->CreateElement("DmElement", "e", m_File, &id));
    }
    g_pDataModel->SetUndoEnabled(false);
    for (int i = 0; i < kCount; i += 3)
        g_pDataModel->DestroyElement(handles[i]);
    // Ids no element carries get handles of their own, kept until the elements load.
    CUtlVector<DmElementHandle_t> reserved;
    for (int i = kCount; i < 2 * kCount; ++i)
        reserved.AddToTail(g_pDmSerializerServices->FindOrCreateElementHandle(idOf(i)));

    for (int i = 0; i < kCount; ++i)
    {
        const bool bLive = i % 3 != 0;
        ASSERT_EQ(g_pDataModel->FindElement(idOf(i)), bLive ? handles[i] : DMELEMENT_HANDLE_INVALID) << i;
    }
    DmElementIdHash_t copy(1, 0, nullptr, nullptr);
    g_pDataModel->CopyElementIdHash(copy);
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(copy.Find(handles[i]) != DmElementIdHash_t::INVALID_POSITION, i % 3 != 0) << i;

    for (int i = kCount; i < 2 * kCount; ++i)
    {
        const DmUniqueId_t id = idOf(i);
        ASSERT_EQ(g_pDmSerializerServices->FindOrCreateElementHandle(id), reserved[i - kCount]) << i;
        DmUniqueId_t known;
        ASSERT_TRUE(g_pDmSerializerServices->GetReferencedElementId(reserved[i - kCount], &known));
        EXPECT_TRUE(IsObjectIdEqual(known, id));
        EXPECT_EQ(g_pDataModel->CreateElement("DmElement", "loaded", m_File, &id), reserved[i - kCount]);
    }
}

// Ids that share their first four bytes and that an unkeyed hash of all sixteen sends to one value:
// a file that carries them still finds each element, and reserves each missing id, in a short chain.
TEST_F(RegistryTest, IdsCraftedForOneBucketSpreadOut)
{
    constexpr int kCount = 8192;
    g_pDataModel->SetUndoEnabled(false);
    CUtlVector<DmElementHandle_t> handles;
    for (int i = 0; i < kCount; ++i)
    {
        const DmUniqueId_t id = CraftedObjectId(uint32_t(i));
        handles.AddToTail(g_pDataModel->CreateElement("DmElement", "e", m_File, &id));
    }

    const int64_t nFindStart = HashTableProbes();
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(g_pDataModel->FindElement(CraftedObjectId(uint32_t(i))), handles[i]) << i;
    EXPECT_LE(HashTableProbes() - nFindStart, 32 * kCount);

    DmElementIdHash_t copy(1, 0, nullptr, nullptr);
    g_pDataModel->CopyElementIdHash(copy);
    int nLongest = 0;
    for (int b = 0; b < copy.BucketCount(); ++b)
        nLongest = std::max(nLongest, copy.Bucket(b).Count());
    EXPECT_LE(nLongest, 64);

    // Ids of elements not in memory get handles kept in the unloaded-element map.
    // Asking again finds the handle each id was given, and none of the elements in memory.
    const int64_t nReserveStart = HashTableProbes();
    CUtlVector<DmElementHandle_t> reserved;
    for (int i = kCount; i < 2 * kCount; ++i)
    {
        reserved.AddToTail(g_pDmSerializerServices->FindOrCreateElementHandle(CraftedObjectId(uint32_t(i))));
        ASSERT_NE(reserved.Tail(), DMELEMENT_HANDLE_INVALID) << i;
        ASSERT_EQ(g_pDataModel->GetElement(reserved.Tail()), nullptr) << i;
    }
    for (int i = kCount; i < 2 * kCount; ++i)
        ASSERT_EQ(g_pDmSerializerServices->FindOrCreateElementHandle(CraftedObjectId(uint32_t(i))), reserved[i - kCount]) << i;
    EXPECT_LE(HashTableProbes() - nReserveStart, 2 * 64 * kCount);
}

TEST_F(RegistryTest, HiddenElementsAreVisitedButNotReturned)
{
    const DmElementHandle_t h = Create();
    g_DataModel.MarkHandleInvalid(h);
    EXPECT_EQ(g_DataModel.GetElement(h), nullptr);
    bool bVisited = false;
    for (DmElementHandle_t it = g_DataModel.FirstAllocatedElement(); it != DMELEMENT_HANDLE_INVALID;
         it = g_DataModel.NextAllocatedElement(it))
        bVisited |= it == h;
    EXPECT_TRUE(bVisited);
    CUtlVector<DmElementHandle_t> hidden;
    g_DataModel.GetInvalidElementHandles(hidden);
    EXPECT_EQ(hidden.Find(h), 0);
    g_DataModel.MarkHandleValid(h);
    EXPECT_NE(g_DataModel.GetElement(h), nullptr);
}

TEST_F(RegistryTest, NoCreationOutsideTheEditPhase)
{
    DmElementHandle_t hMade = 0;
    CDmeTestOperator* pOp = GetElement<CDmeTestOperator>(Create("DmeTestOperator", "op"));
    pOp->m_bDirty = true;
    CDmeTestOperator::s_OnOperate = [&](CDmeTestOperator*) { hMade = Create(); };
    CUtlVector<IDmeOperator*> ops;
    ops.AddToTail(pOp);
    g_pDmElementFramework->SetOperators(ops);
    g_pDmElementFramework->Operate(false);
    EXPECT_EQ(hMade, DMELEMENT_HANDLE_INVALID);
}

// Untyped mode changes process-wide state for good, so each case runs in a child process.
void RunUntypedScenario()
{
    CDmFactoryRegistration::InstallFactories();
    const bool bBefore = g_DataModel.IsCreatingUntypedElements();
    g_DataModel.OnlyCreateUntypedElements(true);
    const DmElementHandle_t h = g_DataModel.CreateElement("DmeNoSuchType", "u");
    CDmElement* pElement = g_DataModel.GetElement(h);
    // A plain element from the installed default factory, yet under the type name asked for:
    // untyped reading keeps every type the file names.
    bool bOk = !bBefore && pElement && !std::strcmp(pElement->GetTypeString(), "DmeNoSuchType") &&
               pElement->AttributeCount() == 1;
    // Once an untyped element exists the default factory is fixed, and known types are untyped too.
    CDmElementFactoryDefault other;
    g_DataModel.SetDefaultElementFactory(&other);
    const DmElementHandle_t hTyped = g_DataModel.CreateElement("DmeTestDerived", "t");
    bOk = bOk && g_DataModel.GetElement(hTyped) &&
          !std::strcmp(g_DataModel.GetElement(hTyped)->GetTypeString(), "DmeTestDerived") &&
          !g_DataModel.GetElement(hTyped)->FindAttribute("derivedValue");
    std::_Exit(bOk ? 0 : 1);
}

void RunTypedFirstScenario()
{
    CDmFactoryRegistration::InstallFactories();
    g_DataModel.CreateElement("DmElement", "typed");
    g_DataModel.OnlyCreateUntypedElements(true);
    std::_Exit(g_DataModel.IsCreatingUntypedElements() ? 1 : 0);
}

TEST(RegistryUntyped, UnknownTypeMakesPlainElement)
{
    EXPECT_EXIT(RunUntypedScenario(), ::testing::ExitedWithCode(0), "");
}

TEST(RegistryUntyped, IgnoredOnceTypedElementExists)
{
    EXPECT_EXIT(RunTypedFirstScenario(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
