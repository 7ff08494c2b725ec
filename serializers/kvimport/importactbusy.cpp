/*
 * Converts between act-busy script text and a root element whose "children" array holds one
 * element per behaviour. Reading starts from the parsed key tree that the base class hands over,
 * fills in defaults for absent keys, and gives up the whole import if one behaviour fails. Writing
 * prints a comment header and then one block per child, leaving out empty animation names. Both
 * directions use the same list of animation keys, so a key added there is read and written alike.
 */
#include "serializers/kvimport/importactbusy.h"

#include "datamodel/dmattribute.h"
#include "datamodel/dmelement.h"
#include "datamodel/idatamodel.h"
#include "foundation/keyvalues.h"
#include "foundation/utlbuffer.h"
#include "foundation/utlstring.h"
#include "platform/corert/dbg.h"
#include "serializers/encodings/dmserializerutils.h"

namespace
{
// The data model is given this object's address, so it has static storage and outlives the call
// that installs it.
CImportActBusy s_ImportActBusy;

const char* const kAnimationKeys[] = {"busy_anim",     "entry_anim",     "exit_anim",
                                      "busy_sequence", "entry_sequence", "exit_sequence"};
}  // namespace

void InstallActBusyImporter(IDataModel* pDataModel)
{
    pDataModel->AddSerializer(&s_ImportActBusy);
}

CDmElement* CImportActBusy::UnserializeFromKeyValues(KeyValues* pKeyValues)
{
    // Must come before the first element is created: EndConversion destroys what was recorded
    // since this call when ReadList returns null.
    BeginConversion();
    return EndConversion(ReadList(pKeyValues));
}

CDmElement* CImportActBusy::ReadList(KeyValues* pKeyValues)
{
    CDmElement* pRoot = CreateDmElement("DmElement", "ActBusyList", nullptr);
    if (!pRoot)
        return nullptr;
    pRoot->SetValue("editorType", CUtlString("actBusyList"));
    CDmAttribute* pChildren = pRoot->FindOrAddAttribute("children", AT_ELEMENT_ARRAY);
    if (!pChildren)
        return nullptr;

    // Only keys that are sections count as behaviours; plain values directly inside the top-level
    // block are passed over.
    for (KeyValues* pActBusy = pKeyValues->GetFirstSection(); pActBusy; pActBusy = pActBusy->GetNextSection())
    {
        if (!ReadActBusy(pChildren, pActBusy))
        {
            // Returning null makes EndConversion destroy the root and the behaviours already read,
            // so no partial list is left.
            Warning("Error importing actbusy element %s\n", pActBusy->GetName());
            return nullptr;
        }
    }
    // A script holds one list; the behaviours of any further block are not part of it.
    for (KeyValues* pOther = pKeyValues->GetNextKey(); pOther; pOther = pOther->GetNextKey())
        Warning("%s: actbusy block \"%s\" after the first one is not read\n", m_pFileName, pOther->GetName());

    // Done last, because the walk reaches the behaviours through the "children" array, which has
    // to be complete by then.
    ResolveRecursive(pRoot);
    return pRoot;
}

bool CImportActBusy::ReadActBusy(CDmAttribute* pChildren, KeyValues* pActBusy)
{
    CDmElement* pElement = CreateDmElement("DmElement", pActBusy->GetName(), nullptr);
    if (!pElement)
        return false;
    pElement->SetValue("editorType", CUtlString("actBusy"));
    // An absent key becomes an empty string, so each behaviour carries all six attributes whatever
    // the script spells out.
    for (const char* pKey : kAnimationKeys)
        AddStringAttribute(pElement, pActBusy, pKey, "");
    // Defaults are passed by address: a pointer to 0 means "add the attribute with 0", while a
    // null pointer would mean "add nothing".
    const float flNoTime = 0.0f;
    AddFloatAttribute(pElement, pActBusy, "min_time", &flNoTime);
    AddFloatAttribute(pElement, pActBusy, "max_time", &flNoTime);
    AddStringAttribute(pElement, pActBusy, "interrupts", "BA_INT_NONE");
    // Attached only after its attributes are filled in; until then the element is known just
    // through the base class's record of created elements.
    ElementArrayAddToTail(pChildren, pElement->GetHandle());
    return true;
}

void CImportActBusy::WriteActBusyHeader(CUtlByteBuffer& buf)
{
    // These lines are format strings, so a percent sign added to the text would have to be
    // doubled.
    buf.Printf("// \"act busy name\"\t\tThis is the name that a mapmaker must specify in the hint node.\n");
    buf.Printf("// {\n");
    buf.Printf("// \t\"busy_anim\"\t\t\t\"Activity Name\".\n");
    buf.Printf("// \t\"entry_anim\"\t\t\"Activity Name\"\n");
    buf.Printf("// \t\"exit_anim\"\t\t\t\"Activity Name\"\n");
    buf.Printf("// \t\"busy_sequence\"\t\t\"Sequence Name\". If specified, this is used over the activity name. "
               "Specify it in the hint node.\n");
    buf.Printf("// \t\"entry_sequence\"\t\"Sequence Name\". If specified, this is used over the entry anim.\n");
    buf.Printf("// \t\"exit_sequence\"\t\t\"Sequence Name\". If specified, this is used over the exit anim.\n");
    buf.Printf("// \t\"min_time\"\t\t\t\"Minimum time to spend in this busy anim\"\n");
    buf.Printf("// \t\"max_time\"\t\t\t\"Maximum time to spend in this busy anim\"\t0 = only stop when interrupted "
               "by external event\n");
    buf.Printf("// \t\"interrupts\"\t\tOne of:\n");
    buf.Printf("// \t\t\t\t\t\t\"BA_INT_NONE\"\t\tbreak out only when time runs out. No external influence will "
               "break me out.\n");
    buf.Printf("// \t\t\t\t\t\t\"BA_INT_DANGER\"\t\tbreak out of this anim only if threatened\n");
    buf.Printf("// \t\t\t\t\t\t\"BA_INT_PLAYER\"\t\tbreak out of this anim if I can see the player, or I'm "
               "threatened\n");
    buf.Printf("// \t\t\t\t\t\t\"BA_INT_AMBUSH\"\t\tsomeone please define this - I have no idea what it does\n");
    buf.Printf("// \t\t\t\t\t\t\"BA_INT_COMBAT\"\t\tbreak out of this anim if combat occurs in my line of sight "
               "(bullet hits, grenades, etc), -OR- the max time is reached\n");
    buf.Printf("// }\n");
    buf.Printf("//\n");
}

bool CImportActBusy::Serialize(CUtlByteBuffer& buf, CDmElement* pRoot)
{
    BeginWrite();
    WriteActBusyHeader(buf);
    buf.Printf("\"ActBusy.txt\"\n");
    buf.Printf("{\n");
    // A null root, or one whose "children" is missing or not an element array, makes the write
    // fail.
    const CDmAttribute* pChildren = pRoot ? pRoot->FindAttribute("children") : nullptr;
    if (!pChildren || pChildren->GetType() != AT_ELEMENT_ARRAY)
        return false;

    // The opening brace above was printed without OpenKeyValuesBlock, so the indentation is raised
    // by hand; the last CloseKeyValuesBlock takes it back.
    buf.Indent();
    const CUtlVector<DmElementHandle_t>& children = ElementArrayValues(pChildren);
    for (int i = 0; i < children.Count(); ++i)
    {
        // Handles that no longer lead to an element are skipped and do not fail the write.
        CDmElement* pChild = g_pDataModel->GetElement(children[i]);
        if (!pChild)
            continue;
        PutQuotedText(buf, pChild->GetName());
        buf.PutChar('\n');
        OpenKeyValuesBlock(buf);
        // Empty names are left out; reading supplies "" for them again, so nothing is lost.
        for (const char* pKey : kAnimationKeys)
            PrintStringAttribute(pChild, buf, pKey, true);
        PrintFloatAttribute(pChild, buf, "min_time");
        PrintFloatAttribute(pChild, buf, "max_time");
        // Written even when empty: were it left out, the next read would turn the empty value into
        // "BA_INT_NONE".
        PrintStringAttribute(pChild, buf, "interrupts");
        CloseKeyValuesBlock(buf);
    }
    CloseKeyValuesBlock(buf);
    // Also false when a name or value held a double quote, even though the rest of the script was
    // written.
    return WriteSucceeded(buf);
}
