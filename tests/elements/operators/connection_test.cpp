/*
 * Checks that values travel through attribute references, each holding an element handle, an
 * attribute name and an index, and that a connection operator copies the value its input reference
 * names into the attributes its outputs name. The fixture builds references and wires them to an
 * operator; each test then reads or writes through them, or runs the operator, and inspects the
 * target elements. Element, file and undo state live in the global data model and framework, so
 * tests that enable undo switch it off and clear it before going on.
 */
#include <string>
#include <type_traits>
#include <vector>

#include "datamodel/dmattributevar.h"
#include "datamodel/dmelementframework.h"
#include "elements/operators/dmeconnectionoperator.h"
#include "tests/elements/elementtest.h"

namespace
{

// Helpers shared by the tests. The reference attributes are set by name, so the strings "element",
// "attribute", "index", "input" and "outputs" must match what the tested classes declare.
class ConnectionTest : public ElementTest
{
protected:
    CDmeAttributeReference* Reference(CDmElement* pElement, const char* pAttribute, int nIndex = 0)
    {
        CDmeAttributeReference* pReference = Make<CDmeAttributeReference>("reference");
        SetReference(pReference, pElement, pAttribute, nIndex);
        return pReference;
    }
    // Makes three separate attribute writes, so the reference passes through mixed states, such as
    // a new element with the old name, before the last one lands. Callers that want it undone as
    // one edit wrap the call in a single undo scope.
    static void SetReference(CDmeAttributeReference* pReference, CDmElement* pElement, const char* pAttribute,
                             int nIndex = 0)
    {
        // A null element is stored as the invalid handle, which is how the tests express a
        // reference to no element.
        pReference->SetValue<DmElementHandle_t>("element", pElement ? pElement->GetHandle() : DMELEMENT_HANDLE_INVALID);
        pReference->SetValue<CUtlString>("attribute", CUtlString(pAttribute));
        pReference->SetValue<int>("index", nIndex);
    }
    // Expects the operator to hold an input reference already: the tests call this right after
    // Make and dereference the result without a check.
    static CDmeAttributeReference* Input(CDmeConnectionOperator* pOperator)
    {
        return pOperator->FindAttribute("input")->GetValueElement<CDmeAttributeReference>();
    }
    // The new output starts at index 0. The reference is returned so that a caller can aim it at
    // another array entry afterwards.
    CDmeAttributeReference* AddOutput(CDmeConnectionOperator* pOperator, CDmElement* pElement, const char* pAttribute)
    {
        CDmeAttributeReference* pReference = Reference(pElement, pAttribute);
        CDmElementArrayRef<>(pOperator->FindAttribute("outputs")).AddToTail(pReference);
        return pReference;
    }
    // Sends the operator through RunOperators as a list of one, where other tests call Operate
    // directly.
    void Run(CDmeOperator* pOperator)
    {
        CUtlVector<CDmeOperator*> operators;
        operators.AddToTail(pOperator);
        RunOperators(operators);
    }
    // Returns -1 both when the reference resolves to nothing and when it finds something other
    // than a float. Test values therefore have to be non-negative, or a real value could pass for
    // a failure.
    static float FloatAt(const CDmeAttributeReference* pReference)
    {
        DmAttributeTypeId_t type = AT_UNKNOWN;
        const void* pValue = pReference->GetValue(type);
        return pValue && type == AT_FLOAT ? *static_cast<const float*>(pValue) : -1.0f;
    }
};

TEST_F(ConnectionTest, ReferencesResolveByElementNameAndIndex)
{
    CDmElement* pTarget = Create("DmElement", "target");
    pTarget->SetValue<float>("value", 2.5f);
    pTarget->SetValue<float>("other", 7.0f);
    CDmArrayRef<float> array(pTarget->AddAttribute("array", AT_FLOAT_ARRAY));
    for (float f : {10.0f, 11.0f, 12.0f})
        array.AddToTail(f);

    struct Case
    {
        const char* pName;
        CDmElement* pElement;
        const char* pAttribute;
        int nIndex;
        float flValue;  // -1: resolves to nothing
    };
    // The index matters only for arrays: index 9 on the scalar still reads 7, while in the
    // three-entry array index 2 reads 12 and indexes 3 and -1 resolve to nothing. Each resolving
    // row needs its own storage, since the loop overwrites what it reads with 99.
    const Case cases[] = {
        {"scalar", pTarget, "value", 0, 2.5f},
        {"scalar ignores the index", pTarget, "other", 9, 7.0f},
        {"array entry 2", pTarget, "array", 2, 12.0f},
        {"array entry past the end", pTarget, "array", 3, -1.0f},
        {"negative array entry", pTarget, "array", -1, -1.0f},
        {"empty attribute name", pTarget, "", 0, -1.0f},
        {"name the element lacks", pTarget, "missing", 0, -1.0f},
        {"no element", nullptr, "value", 0, -1.0f},
    };
    for (const Case& c : cases)
    {
        CDmeAttributeReference* pReference = Reference(c.pElement, c.pAttribute, c.nIndex);
        DmAttributeTypeId_t type = AT_UNKNOWN;
        const void* pValue = pReference->GetValue(type);
        EXPECT_EQ(pValue != nullptr, c.flValue >= 0) << c.pName;
        // An unresolved reference must leave the type at AT_UNKNOWN as well as return null.
        EXPECT_EQ(type, c.flValue >= 0 ? AT_FLOAT : AT_UNKNOWN) << c.pName;
        EXPECT_EQ(FloatAt(pReference), c.flValue) << c.pName;
        // Writing what resolves to nothing changes nothing.
        const float flWritten = 99.0f;
        pReference->SetValue(&flWritten, AT_FLOAT);
        EXPECT_EQ(FloatAt(pReference), c.flValue >= 0 ? flWritten : -1.0f) << c.pName;
    }
    // The writes through indexes 3 and -1 neither grew the array nor touched its first two
    // entries. Entry 2 is not checked here because its own row set it to 99.
    EXPECT_EQ(array.Count(), 3);
    EXPECT_EQ(array[0], 10.0f);
    EXPECT_EQ(array[1], 11.0f);
}

TEST_F(ConnectionTest, TheCachedAttributeHoldsUntilTheReferenceChanges)
{
    CDmElement* pTarget = Create("DmElement", "target");
    pTarget->SetValue<float>("value", 1.0f);
    pTarget->SetValue<float>("other", 2.0f);
    CDmeAttributeReference* pReference = Reference(pTarget, "value");
    // This first read resolves the name and fills the cache that the rename below relies on.
    EXPECT_EQ(FloatAt(pReference), 1.0f);

    // Renamed under the cache: still reached until the name changes.
    pTarget->RenameAttribute("value", "renamed");
    EXPECT_TRUE(pReference->IsValid());
    EXPECT_EQ(FloatAt(pReference), 1.0f);
    // This looks the name up afresh, and the target no longer has a "value", so it finds nothing
    // even though the cached attribute still answers.
    EXPECT_EQ(pReference->FindReferencedAttribute(), nullptr);

    // Writing the name drops the cached attribute: the read moves from 1 to 2 at once.
    pReference->SetValue<CUtlString>("attribute", CUtlString("other"));
    EXPECT_EQ(FloatAt(pReference), 2.0f);
    // The attribute kept its value of 1 through the rename, and is now found under its new name.
    pReference->SetValue<CUtlString>("attribute", CUtlString("renamed"));
    EXPECT_EQ(FloatAt(pReference), 1.0f);

    // A removed attribute drops out of the cache by itself.
    pTarget->RemoveAttribute("renamed");
    EXPECT_FALSE(pReference->IsValid());
}

// Undo and redo put the reference's own attributes back through the same change callback.
TEST_F(ConnectionTest, TheCacheFollowsUndoAndRedoOfTheReference)
{
    CDmElement* pFirst = Create("DmElement", "first");
    pFirst->SetValue<float>("value", 1.0f);
    pFirst->SetValue<float>("other", 2.0f);
    CDmElement* pSecond = Create("DmElement", "second");
    pSecond->SetValue<float>("value", 3.0f);
    struct Case
    {
        const char* pName;
        CDmElement* pElement;
        const char* pAttribute;
        float flAfter;  // -1: names nothing
    };
    const Case cases[] = {
        {"element changed", pSecond, "value", 3.0f},
        {"attribute changed", pFirst, "other", 2.0f},
        {"element cleared", nullptr, "value", -1.0f},
    };
    for (const Case& c : cases)
    {
        CDmeAttributeReference* pReference = Reference(pFirst, "value");
        EXPECT_EQ(FloatAt(pReference), 1.0f) << c.pName;
        // Undo is enabled only after the reference is built and read, so the history holds just
        // the edit below and one Undo returns to the first element's "value".
        g_pDataModel->SetUndoEnabled(true);
        g_pDataModel->PushUndo("edit", "edit");
        SetReference(pReference, c.pElement, c.pAttribute);
        g_pDataModel->PopUndo();
        // Even steps see the edited state and then undo; odd steps see the original and then redo.
        // For "element changed" the reads run 3, 1, 3, 1, 3, so a cache left stale in either
        // direction fails.
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_EQ(FloatAt(pReference), i % 2 ? 1.0f : c.flAfter) << c.pName << ", step " << i;
            if (i % 2)
                g_pDataModel->Redo();
            else
                g_pDataModel->Undo();
        }
        // Without this the next case would start with undo still on and this case's history in
        // place.
        g_pDataModel->SetUndoEnabled(false);
        g_pDataModel->ClearUndo();
    }
}

TEST_F(ConnectionTest, TheOperatorCopiesItsInputToEveryOutput)
{
    CDmElement* pSource = Create("DmElement", "source");
    pSource->SetValue<float>("value", 3.75f);
    CDmElement* pSink = Create("DmElement", "sink");
    pSink->SetValue<float>("float", 0.0f);
    pSink->SetValue<int>("int", 0);
    pSink->SetValue<CUtlString>("string", CUtlString("kept"));
    CDmArrayRef<float> array(pSink->AddAttribute("array", AT_FLOAT_ARRAY));
    array.AddToTail(0.0f);
    array.AddToTail(0.0f);

    CDmeConnectionOperator* pOperator = Make<CDmeConnectionOperator>("connection");
    SetReference(Input(pOperator), pSource, "value");
    // No outputs: nothing to do.
    pOperator->Operate();

    AddOutput(pOperator, pSink, "float");
    AddOutput(pOperator, pSink, "int");
    AddOutput(pOperator, pSink, "string");
    CDmeAttributeReference* pEntry = AddOutput(pOperator, pSink, "array");
    // Aims the output at the second entry; at the default index 0 the copy would land in the
    // first.
    pEntry->SetValue<int>("index", 1);
    AddOutput(pOperator, pSink, "missing");
    pOperator->Operate();
    EXPECT_EQ(pSink->GetValue<float>("float"), 3.75f);
    // Conversion to int drops the fraction: 3.75 becomes 3.
    EXPECT_EQ(pSink->GetValue<int>("int"), 3);
    // A float does not convert to a string, so this output is skipped and the outputs after it are
    // still served.
    EXPECT_STREQ(pSink->GetValue<CUtlString>("string").Get(), "kept");
    EXPECT_EQ(array[0], 0.0f);
    EXPECT_EQ(array[1], 3.75f);

    CUtlVector<CDmAttribute*> inputs, outputs;
    pOperator->GetInputAttributes(inputs);
    pOperator->GetOutputAttributes(outputs);
    ASSERT_EQ(inputs.Count(), 1);
    EXPECT_EQ(inputs[0], pSource->FindAttribute("value"));
    // Five outputs were added and four name an existing attribute. The string counts although
    // nothing could be copied into it; "missing" does not.
    EXPECT_EQ(outputs.Count(), 4);

    // An input that resolves to nothing copies nothing, whatever the outputs.
    pSink->SetValue<float>("float", 0.0f);
    Input(pOperator)->SetValue<CUtlString>("attribute", CUtlString("missing"));
    pOperator->Operate();
    // The value was reset to 0 beforehand, so a copy of the old input would show up as 3.75.
    EXPECT_EQ(pSink->GetValue<float>("float"), 0.0f);
}

// Entries of a numeric array as numbers; times as their ticks.
template <class T>
std::vector<double> EntriesAs(CDmAttribute* pArray)
{
    CDmArrayRef<T> array(pArray);
    std::vector<double> entries;
    for (int i = 0; i < array.Count(); ++i)
    {
        // The choice is made at compile time for each T, so a time goes through its tick count and
        // is not cast to double.
        if constexpr (std::is_same_v<T, DmeTime_t>)
            entries.push_back(array[i].GetTenthsOfMS());
        else
            entries.push_back(double(array[i]));
    }
    return entries;
}

// Picks the element type from the attribute's own type. A type not listed gives an empty vector,
// which cannot equal the two entries the caller expects, so a new case with another array type
// needs a line here.
std::vector<double> Entries(CDmAttribute* pArray)
{
    switch (pArray->GetType())
    {
    case AT_INT_ARRAY: return EntriesAs<int>(pArray);
    case AT_FLOAT_ARRAY: return EntriesAs<float>(pArray);
    case AT_BOOL_ARRAY: return EntriesAs<bool>(pArray);
    case AT_TIME_ARRAY: return EntriesAs<DmeTime_t>(pArray);
    default: return {};
    }
}

// An array entry takes a value of another type converted, as an attribute of the entry's type would.
TEST_F(ConnectionTest, ArrayEntriesTakeConvertedValues)
{
    // Floats truncate toward zero, so -2.75 gives -2 and not -3. Into a time, a float counts as
    // seconds (1.5 s is 15000 ticks of a tenth of a millisecond) while an int is taken as ticks
    // directly, so 12 stays 12.
    const struct
    {
        const char* pName;
        void (*setInput)(CDmElement*);
        DmAttributeTypeId_t arrayType;
        double flEntry;  // entry 1 afterwards; entry 0 stays 0
    } cases[] = {
        {"float into int", [](CDmElement* p) { p->SetValue<float>("value", 3.5f); }, AT_INT_ARRAY, 3},
        {"negative float into int", [](CDmElement* p) { p->SetValue<float>("value", -2.75f); }, AT_INT_ARRAY, -2},
        {"float into bool", [](CDmElement* p) { p->SetValue<float>("value", 3.5f); }, AT_BOOL_ARRAY, 1},
        {"int into float", [](CDmElement* p) { p->SetValue<int>("value", 7); }, AT_FLOAT_ARRAY, 7},
        {"float seconds into time", [](CDmElement* p) { p->SetValue<float>("value", 1.5f); }, AT_TIME_ARRAY, 15000},
        {"int into time as ticks", [](CDmElement* p) { p->SetValue<int>("value", 12); }, AT_TIME_ARRAY, 12},
        {"same type", [](CDmElement* p) { p->SetValue<int>("value", 5); }, AT_INT_ARRAY, 5},
        {"a string does not convert", [](CDmElement* p) { p->SetValue<CUtlString>("value", CUtlString("4")); },
         AT_INT_ARRAY, 0},
    };
    for (const auto& c : cases)
    {
        CDmElement* pSource = Create("DmElement", "source");
        c.setInput(pSource);
        CDmElement* pSink = Create("DmElement", "sink");
        CDmAttribute* pArray = pSink->AddAttribute("array", c.arrayType);
        // Entry 1 has to exist before the operator runs, because an index past the end resolves to
        // nothing and the copy would be dropped.
        CDmUntypedArrayRef(pArray).EnsureCount(2);
        CDmeConnectionOperator* pOperator = Make<CDmeConnectionOperator>("connection");
        SetReference(Input(pOperator), pSource, "value");
        AddOutput(pOperator, pSink, "array")->SetValue<int>("index", 1);
        pOperator->Operate();
        // Comparing both entries also catches a write to the wrong index. For the string, the
        // expected 0 means the entry was left alone.
        EXPECT_EQ(Entries(pArray), (std::vector<double>{0, c.flEntry})) << c.pName;
    }
}

TEST_F(ConnectionTest, DirtyOnlyWhenTheInputChanged)
{
    CDmElement* pSource = Create("DmElement", "source");
    pSource->SetValue<float>("value", 1.0f);
    CDmeConnectionOperator* pOperator = Make<CDmeConnectionOperator>("connection");
    SetReference(Input(pOperator), pSource, "value");
    // Resolving and then opening a new edit phase puts the setup writes behind, so that only later
    // changes can make the operator dirty.
    g_pDmElementFramework->Resolve();
    g_pDmElementFramework->BeginEdit();
    EXPECT_FALSE(pOperator->IsDirty());
    pSource->SetValue<float>("value", 2.0f);
    EXPECT_TRUE(pOperator->IsDirty());
    // The operator's own edits do not count.
    g_pDmElementFramework->Resolve();
    // A fresh phase is needed again, or the source change above would still count and hide the
    // effect of the operator's own edit.
    g_pDmElementFramework->BeginEdit();
    pOperator->SetValue<int>("extra", 1);
    EXPECT_FALSE(pOperator->IsDirty());
}

TEST_F(ConnectionTest, DestructionTakesTheReferencesAlong)
{
    CDmElement* pTarget = Create("DmElement", "target");
    pTarget->SetValue<float>("value", 1.0f);
    CDmeConnectionOperator* pOperator = Make<CDmeConnectionOperator>("connection");
    // Handles are kept instead of pointers because they can still be looked up after the elements
    // are gone.
    const DmElementHandle_t hInput = Input(pOperator)->GetHandle();
    const DmElementHandle_t hOutput = AddOutput(pOperator, pTarget, "value")->GetHandle();
    g_pDataModel->DestroyElement(pOperator->GetHandle());
    EXPECT_EQ(g_pDataModel->GetElement(hInput), nullptr);
    EXPECT_EQ(g_pDataModel->GetElement(hOutput), nullptr);
    // The target is only referred to, not owned, so it outlives the operator.
    EXPECT_NE(g_pDataModel->GetElement(pTarget->GetHandle()), nullptr);
}

// An element destroyed with undo on stays in memory, hidden, until its destruction is forgotten: a
// reference to it names nothing meanwhile, and comes back with the element.
TEST_F(ConnectionTest, ReferencesToDestroyedElementsNameNothing)
{
    struct Case
    {
        const char* pName;
        bool bDestroySource;  // else the target
    };
    const Case cases[] = {{"destroyed target", false}, {"destroyed source", true}};
    for (const Case& c : cases)
    {
        CDmElement* pSource = Create("DmElement", "source");
        pSource->SetValue<float>("value", 3.0f);
        CDmElement* pTarget = Create("DmElement", "target");
        pTarget->SetValue<float>("value", 3.0f);
        CDmeConnectionOperator* pOperator = Make<CDmeConnectionOperator>("connection");
        SetReference(Input(pOperator), pSource, "value");
        CDmeAttributeReference* pOutput = AddOutput(pOperator, pTarget, "value");
        // Settles the connection before undo is enabled. Both values are 3, so any later
        // difference comes from the edits below.
        Run(pOperator);
        g_pDataModel->SetUndoEnabled(true);

        CDmElement* pGone = c.bDestroySource ? pSource : pTarget;
        CDmElement* pKept = c.bDestroySource ? pTarget : pSource;
        const DmElementHandle_t hGone = pGone->GetHandle();
        g_pDataModel->PushUndo("edit", "edit");
        // The source's edit is pending when it goes: the connection must not copy it.
        pSource->SetValue<float>("value", 5.0f);
        g_pDataModel->DestroyElement(hGone);
        g_pDataModel->PopUndo();
        // Checks the reference that names the destroyed element: the input when the source went,
        // the output when the target did.
        EXPECT_FALSE((c.bDestroySource ? Input(pOperator) : pOutput)->IsValid()) << c.pName;
        CUtlVector<CDmAttribute*> attrs;
        pOperator->GetInputAttributes(attrs);
        pOperator->GetOutputAttributes(attrs);
        // Both calls append to the same list. Of the two connected attributes only the surviving
        // element's is reported.
        EXPECT_EQ(attrs.Count(), 1) << c.pName;

        g_pDataModel->PushUndo("operate", "operate");
        if (!c.bDestroySource)
            pSource->SetValue<float>("value", 9.0f);
        Run(pOperator);
        g_pDataModel->PopUndo();
        // With the source gone the target keeps 3, where a copy of the pending edit would make it
        // 5. With the target gone the source simply holds its new 9, undisturbed by the run.
        EXPECT_EQ(pKept->GetValue<float>("value"), c.bDestroySource ? 3.0f : 9.0f) << c.pName;

        // Undone past the destruction, the element holds what it held and is named again.
        g_pDataModel->Undo();
        // Undo works backwards, so the "operate" scope goes first and the destruction in "edit"
        // after it.
        g_pDataModel->Undo();
        // The same object comes back under the same handle, which is why the references need no
        // repair. The assertion must stop the test here, since the next check dereferences the
        // element.
        ASSERT_EQ(g_pDataModel->GetElement(hGone), pGone) << c.pName;
        EXPECT_EQ(pGone->GetValue<float>("value"), 3.0f) << c.pName;
        EXPECT_TRUE(Input(pOperator)->IsValid() && pOutput->IsValid()) << c.pName;
        g_pDataModel->SetUndoEnabled(false);
        g_pDataModel->ClearUndo();
    }
}

// A connection read from a file uses the input reference the file names and still copies.
TEST_F(ConnectionTest, ReadConnectionsWork)
{
    CDmElement* pRoot = Create("DmElement", "root");
    CDmElement* pData = Create("DmElement", "data");
    pData->SetValue<float>("in", 4.0f);
    pData->SetValue<float>("out", 0.0f);
    CDmeConnectionOperator* pOperator = Make<CDmeConnectionOperator>("connection");
    SetReference(Input(pOperator), pData, "in");
    AddOutput(pOperator, pData, "out");
    pRoot->SetValue<DmElementHandle_t>("data", pData->GetHandle());
    pRoot->SetValue<DmElementHandle_t>("operator", pOperator->GetHandle());

    // The original operator has not run, so "out" is saved as 0 and a 4 after reloading can only
    // come from the operator that was read.
    CDmElement* pRead = SaveAndReload(pRoot, "keyvalues2");
    ASSERT_NE(pRead, nullptr);
    // The five are the root, the data, the operator, its input reference and its one output
    // reference. An extra input reference left over from constructing the operator would make six.
    EXPECT_EQ(g_pDataModel->NumElementsInFile(pRead->GetFileId()), 5);
    // The reloaded elements are reached through the new root, because the earlier pointers still
    // lead to the originals.
    auto* pReadOperator = pRead->FindAttribute("operator")->GetValueElement<CDmeConnectionOperator>();
    CDmElement* pReadData = pRead->FindAttribute("data")->GetValueElement<CDmElement>();
    ASSERT_TRUE(pReadOperator && pReadData);
    pReadOperator->Operate();
    EXPECT_EQ(pReadData->GetValue<float>("out"), 4.0f);
}

}  // namespace
