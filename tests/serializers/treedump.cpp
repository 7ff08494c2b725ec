/*
 * Turns an element graph into text that two runs can compare. DumpTree gives an element its number
 * when a reference first reaches it and queues it, so the walk is breadth first and ends even on
 * cycles. Attribute values are squeezed onto one line by OneLine.
 */
#include "tests/serializers/treedump.h"

#include <algorithm>
#include <map>
#include <vector>

#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "tests/elementtrees.h"

namespace
{
// Collapses each run of blanks to one space and drops them at both ends: "  a \n b " becomes "a
// b". A space is only written once another visible character follows.
std::string OneLine(const std::string& text)
{
    std::string out;
    bool bSpace = false;
    for (char c : text)
    {
        const bool bBlank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (bBlank)
        {
            bSpace = !out.empty();
            continue;
        }
        if (bSpace)
            out += ' ';
        bSpace = false;
        out += c;
    }
    return out;
}
}  // namespace

std::string DumpTree(const CDmElement* pRoot)
{
    std::map<const CDmElement*, int> numbers;
    std::vector<const CDmElement*> order;
    // Returns the element's existing number or assigns the next one; an unresolved handle prints
    // as "null" and is not queued.
    auto number = [&](DmElementHandle_t h) -> std::string {
        const CDmElement* p = g_pDataModel->GetElement(h);
        if (!p)
            return "null";
        auto it = numbers.find(p);
        if (it == numbers.end())
        {
            it = numbers.emplace(p, int(order.size())).first;
            order.push_back(p);
        }
        return "#" + std::to_string(it->second);
    };
    if (!pRoot)
        return "";
    number(pRoot->GetHandle());

    std::string out;
    // The list grows while it is walked, since number() appends to it; an index survives the
    // reallocation that would invalidate an iterator.
    for (size_t i = 0; i < order.size(); ++i)
    {
        const CDmElement* pElement = order[i];
        out += "#" + std::to_string(i) + " " + pElement->GetTypeString() + " \"" + pElement->GetName() + "\"\n";
        std::vector<const CDmAttribute*> attributes;
        for (const CDmAttribute* p = pElement->FirstAttribute(); p; p = p->NextAttribute())
        {
            if (!p->IsNameAttribute())
                attributes.push_back(p);
        }
        std::sort(attributes.begin(), attributes.end(), [](const CDmAttribute* a, const CDmAttribute* b) {
            // The std::string makes this compare the text; two char pointers would compare
            // addresses.
            return std::string(a->GetName()) < b->GetName();
        });
        for (const CDmAttribute* p : attributes)
        {
            std::string value;
            if (p->GetType() == AT_ELEMENT)
            {
                value = number(p->GetValue<DmElementHandle_t>());
            }
            else if (p->GetType() == AT_ELEMENT_ARRAY)
            {
                CDmElementArrayConstRef<> array(p);
                value = "[";
                for (int k = 0; k < array.Count(); ++k)
                    value += (k ? " " : "") + number(array.GetHandle(k));
                value += "]";
            }
            else
            {
                value = OneLine(ValueText(p));
            }
            out += std::string("  ") + p->GetName() + " " + p->GetTypeString() + " " + value + "\n";
        }
    }
    return out;
}
