#include "tests/elementtrees.h"

#include <cstring>
#include <map>

#include "datamodel/datamodel.h"
#include "datamodel/dmattributevar.h"
#include "foundation/uniqueid.h"
#include "foundation/utlbuffer.h"
#include "serializers/encodings/dmserializerutils.h"

std::string ValueText(const CDmAttribute* pAttribute)
{
    CUtlByteBuffer buf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    pAttribute->Serialize(buf);
    return std::string(static_cast<const char*>(buf.Base()), size_t(buf.TellPut()));
}

namespace
{
class CTreeMatcher
{
public:
    explicit CTreeMatcher(bool bCompareIds) : m_bCompareIds(bCompareIds) {}

    bool Match(const CDmElement* a, const CDmElement* b, std::string& why)
    {
        if (!a || !b)
        {
            if (a != b)
                why = "null against non-null element";
            return a == b;
        }
        auto it = m_Pairs.find(a);
        if (it != m_Pairs.end())
        {
            if (it->second != b)
                why = std::string("element '") + a->GetName() + "' matched twice differently";
            return it->second == b;
        }
        m_Pairs[a] = b;
        const std::string where = std::string(a->GetTypeString()) + " '" + a->GetName() + "'";
        if (strcmp(a->GetTypeString(), b->GetTypeString()) || strcmp(a->GetName(), b->GetName()))
        {
            why = where + " against " + b->GetTypeString() + " '" + b->GetName() + "'";
            return false;
        }
        if (m_bCompareIds && !IsObjectIdEqual(a->GetId(), b->GetId()))
        {
            why = where + ": ids differ";
            return false;
        }
        if (a->AttributeCount() != b->AttributeCount())
        {
            why = where + ": attribute counts " + std::to_string(a->AttributeCount()) + " and " +
                  std::to_string(b->AttributeCount());
            return false;
        }
        for (const CDmAttribute* pA = a->FirstAttribute(); pA; pA = pA->NextAttribute())
        {
            const CDmAttribute* pB = b->FindAttribute(pA->GetName());
            const std::string attr = where + "." + pA->GetName();
            if (!pB || pB->GetType() != pA->GetType())
            {
                why = attr + ": missing or of another type";
                return false;
            }
            if (pA->GetType() == AT_ELEMENT)
            {
                if (!Match(pA->GetValueElement<CDmElement>(), pB->GetValueElement<CDmElement>(), why))
                {
                    why = attr + " -> " + why;
                    return false;
                }
                continue;
            }
            if (pA->GetType() == AT_ELEMENT_ARRAY)
            {
                const CUtlVector<DmElementHandle_t>& va = ElementArrayValues(pA);
                const CUtlVector<DmElementHandle_t>& vb = ElementArrayValues(pB);
                if (va.Count() != vb.Count())
                {
                    why = attr + ": array sizes differ";
                    return false;
                }
                for (int i = 0; i < va.Count(); ++i)
                {
                    if (!Match(g_pDataModel->GetElement(va[i]), g_pDataModel->GetElement(vb[i]), why))
                    {
                        why = attr + "[" + std::to_string(i) + "] -> " + why;
                        return false;
                    }
                }
                continue;
            }
            if (ValueText(pA) != ValueText(pB))
            {
                why = attr + ": '" + ValueText(pA) + "' against '" + ValueText(pB) + "'";
                return false;
            }
        }
        return true;
    }

private:
    bool m_bCompareIds;
    std::map<const CDmElement*, const CDmElement*> m_Pairs;
};
}  // namespace

::testing::AssertionResult TreesMatch(const CDmElement* a, const CDmElement* b, bool bCompareIds)
{
    std::string why;
    CTreeMatcher matcher(bCompareIds);
    if (matcher.Match(a, b, why))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why;
}

