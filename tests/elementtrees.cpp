/*
 * Compares two element trees, counts the non-finite floats in a tree, and picks words such as nan
 * or inf out of a text. The comparison goes down both trees together and explains the first
 * difference as a path from the root; plain values are compared through ValueText, their
 * serialized text. Both tree walks remember the elements they have met, so shared elements are
 * handled once and cycles come to an end.
 */
#include "tests/elementtrees.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <vector>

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
// One matcher serves one comparison, because the pairs it collects hold across the whole walk.
// Match returns false at the first difference and leaves the reason in why, which has a meaning
// only then.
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
        // An element met again must meet the same partner. If one tree holds a single child in two
        // attributes and the other holds two equal copies, the second visit finds another partner
        // and fails.
        auto it = m_Pairs.find(a);
        if (it != m_Pairs.end())
        {
            if (it->second != b)
                why = std::string("element '") + a->GetName() + "' matched twice differently";
            return it->second == b;
        }
        // Recorded before the attributes are visited, so a reference back to this element ends in
        // the lookup above instead of recursing without end.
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
        // With equal counts, finding each attribute of a in b is enough: an extra one in b cannot
        // go unnoticed.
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
            // References are followed rather than compared as values, since the elements of a
            // copied tree have handles of their own. Null against null passes.
            if (pA->GetType() == AT_ELEMENT)
            {
                if (!Match(pA->GetValueElement<CDmElement>(), pB->GetValueElement<CDmElement>(), why))
                {
                    // Each level puts its attribute in front, so the message reads from the root
                    // down, as in DmElement 'root'.child -> DmElement 'x' against DmElement 'y'.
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
            // Values count as equal when they serialize to the same text; there is no numeric
            // tolerance.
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

size_t NonFiniteFloats(const CDmElement* pRoot)
{
    size_t count = 0;
    std::set<const CDmElement*> seen;
    std::vector<const CDmElement*> stack{pRoot};
    const auto floats = [&count](const float* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            count += std::isfinite(p[i]) ? 0 : 1;
    };
    // The second parameter is not read; its type picks T. The array is taken as flat floats: two
    // Vectors of 12 bytes give 2 * 12 / 4 = 6. That needs T to be made of floats alone.
    const auto array = [&floats]<class T>(const CDmAttribute* pAttribute, T*) {
        const CUtlVector<T>& values = *static_cast<const CUtlVector<T>*>(pAttribute->GetValueUntyped());
        floats(reinterpret_cast<const float*>(values.Base()), size_t(values.Count()) * sizeof(T) / sizeof(float));
    };
    while (!stack.empty())
    {
        const CDmElement* pElement = stack.back();
        stack.pop_back();
        // Null references, a null root included, are dropped here, so the pushes below need no
        // test. An element already seen is not counted twice.
        if (!pElement || !seen.insert(pElement).second)
            continue;
        for (const CDmAttribute* p = pElement->FirstAttribute(); p; p = p->NextAttribute())
        {
            const void* pValue = p->GetValueUntyped();
            switch (p->GetType())
            {
            case AT_ELEMENT: stack.push_back(p->GetValueElement<CDmElement>()); break;
            case AT_ELEMENT_ARRAY:
                for (const DmElementHandle_t h : *static_cast<const CUtlVector<DmElementHandle_t>*>(pValue))
                    stack.push_back(g_pDataModel->GetElement(h));
                break;
            case AT_FLOAT: floats(static_cast<const float*>(pValue), 1); break;
            case AT_VECTOR2: floats(static_cast<const float*>(pValue), 2); break;
            case AT_VECTOR3:
            case AT_QANGLE: floats(static_cast<const float*>(pValue), 3); break;
            case AT_VECTOR4:
            case AT_QUATERNION: floats(static_cast<const float*>(pValue), 4); break;
            case AT_VMATRIX: floats(static_cast<const float*>(pValue), 16); break;
            case AT_FLOAT_ARRAY: array(p, static_cast<float*>(nullptr)); break;
            case AT_VECTOR2_ARRAY: array(p, static_cast<Vector2D*>(nullptr)); break;
            case AT_VECTOR3_ARRAY: array(p, static_cast<Vector*>(nullptr)); break;
            case AT_VECTOR4_ARRAY: array(p, static_cast<Vector4D*>(nullptr)); break;
            case AT_QANGLE_ARRAY: array(p, static_cast<QAngle*>(nullptr)); break;
            case AT_QUATERNION_ARRAY: array(p, static_cast<Quaternion*>(nullptr)); break;
            case AT_VMATRIX_ARRAY: array(p, static_cast<KMatrix*>(nullptr)); break;
            default: break;
            }
        }
    }
    return count;
}

std::vector<std::string> NonNumberWords(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    // Runs one step past the end, where a made-up space closes the last word.
    for (size_t i = 0; i <= text.size(); ++i)
    {
        const char ch = i < text.size() ? text[i] : ' ';
        // The casts matter: isspace and tolower are undefined for a negative char.
        if (!std::isspace(static_cast<unsigned char>(ch)) && ch != '"')
        {
            word.push_back(char(std::tolower(static_cast<unsigned char>(ch))));
            continue;
        }
        // One leading sign is ignored for the comparison but kept in the result: "-INF" is
        // returned as "-inf", while "nano" and "1" are passed over. The view points into word, so
        // it must be done with before the clear.
        const std::string_view bare = std::string_view(word).substr(!word.empty() && (word[0] == '-' || word[0] == '+') ? 1 : 0);
        if (bare == "nan" || bare == "inf" || bare == "infinity")
            words.push_back(word);
        word.clear();
    }
    return words;
}
