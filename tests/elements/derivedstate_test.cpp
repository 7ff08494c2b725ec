// Run-time state derived from attributes, checked for the whole kind rather than class by class: a
// tree holding an element of each listed class is edited at random the ways a program edits trees
// (edits through the element framework, attribute and array edits, renames, destruction with undo
// on, undo, redo, copies into new and existing elements), and must then answer as its copy and its
// saved and reloaded form answer: the same attributes once the operators ran, and the same answers
// to the queries of the classes that keep state beside their attributes.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "datamodel/dmattributevar.h"
#include "datamodel/dmelementframework.h"
#include "elements/anim/dmechannel.h"
#include "elements/anim/dmeclip.h"
#include "elements/anim/dmelog.h"
#include "elements/anim/dmetrack.h"
#include "elements/geometry/dmedag.h"
#include "elements/geometry/dmemesh.h"
#include "elements/geometry/dmevertexdata.h"
#include "elements/operators/dmecombinationoperator.h"
#include "elements/operators/dmeconnectionoperator.h"
#include "elements/operators/dmeoperator.h"
#include "elements/operators/dmevalueoperators.h"
#include "elements/rig/dmeanimationset.h"
#include "elements/rig/dmecontrols.h"
#include "elements/scene/dmegamemodel.h"
#include "foundation/connectlists.h"
#include "platform/corert/platform.h"
#include "tests/elements/elementtest.h"
#include "tests/logcapture.h"
#include "tests/studio/studiofakes.h"

namespace
{

const char* const kListedTypes[] = {
#define ELEMENT_CLASS(typeName) #typeName,
#include "elements/elementclasses.h"
#undef ELEMENT_CLASS
};

// Names that edits give elements and strings: controls, raw controls and delta states (a_b combines
// a and b), flex controllers of the models below, model names, expression variables.
const char* const kNames[] = {"a", "b", "a_b", "arm", "leg", "smile", "blink"};
const char* const kTexts[] = {"models/face.pxo", "models/other.pxo", "", "a + b", "value"};
// Attribute names that renames and additions use besides the classes' own.
const char* const kAttributeNames[] = {"value", "other", "old", "a", "b"};

class CRandom
{
public:
    explicit CRandom(uint64_t nSeed) : m_nState(nSeed) {}
    uint64_t Next()
    {
        uint64_t z = (m_nState += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    int Below(int n) { return n > 0 ? int(Next() % uint64_t(n)) : 0; }
    bool Percent(int n) { return Below(100) < n; }
    template <class T, size_t N>
    const T& Pick(const T (&items)[N])
    {
        return items[Below(int(N))];
    }
    template <class T>
    const T& Pick(const std::vector<T>& items)
    {
        return items[size_t(Below(int(items.size())))];
    }

private:
    uint64_t m_nState;
};

// Values of every attribute type, from small sets: operators given them compute finite results,
// and their text forms read back exactly.
template <class T>
T RandomValue(CRandom& r);
template <>
int RandomValue<int>(CRandom& r)
{
    return r.Below(6) - 1;
}
template <>
float RandomValue<float>(CRandom& r)
{
    static const float kValues[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 2.0f};
    return r.Pick(kValues);
}
template <>
bool RandomValue<bool>(CRandom& r)
{
    return r.Percent(50);
}
template <>
CUtlString RandomValue<CUtlString>(CRandom& r)
{
    return CUtlString(r.Percent(50) ? r.Pick(kNames) : r.Pick(kTexts));
}
template <>
CUtlBinaryBlock RandomValue<CUtlBinaryBlock>(CRandom& r)
{
    const unsigned char bytes[3] = {uint8_t(r.Below(256)), 0, 7};
    return CUtlBinaryBlock(bytes, r.Below(4));
}
template <>
DmeTime_t RandomValue<DmeTime_t>(CRandom& r)
{
    return DmeTime_t(int32_t(r.Below(5) * 2500));
}
template <>
Color RandomValue<Color>(CRandom& r)
{
    return Color(r.Below(256), r.Below(256), r.Below(256), 255);
}
template <>
Vector2D RandomValue<Vector2D>(CRandom& r)
{
    return Vector2D(RandomValue<float>(r), RandomValue<float>(r));
}
template <>
Vector RandomValue<Vector>(CRandom& r)
{
    return Vector(RandomValue<float>(r), RandomValue<float>(r), RandomValue<float>(r));
}
template <>
Vector4D RandomValue<Vector4D>(CRandom& r)
{
    return Vector4D(RandomValue<float>(r), RandomValue<float>(r), RandomValue<float>(r), RandomValue<float>(r));
}
template <>
QAngle RandomValue<QAngle>(CRandom& r)
{
    return QAngle(RandomValue<float>(r) * 90, RandomValue<float>(r) * 90, 0);
}
template <>
Quaternion RandomValue<Quaternion>(CRandom& r)
{
    static const Quaternion kValues[] = {Quaternion(0, 0, 0, 1), Quaternion(1, 0, 0, 0), Quaternion(0, 0.6f, 0, 0.8f)};
    return r.Pick(kValues);
}
template <>
KMatrix RandomValue<KMatrix>(CRandom& r)
{
    KMatrix m;
    IdentityKMatrix(m);
    m.m[0][3] = RandomValue<float>(r);
    m.m[1][3] = RandomValue<float>(r);
    return m;
}

// Calls f(T()) for the value type T of a scalar type id (the element type excepted).
template <class F>
bool WithValueType(int type, F&& f)
{
    switch (type)
    {
    case AT_INT: f(int()); return true;
    case AT_FLOAT: f(float()); return true;
    case AT_BOOL: f(bool()); return true;
    case AT_STRING: f(CUtlString()); return true;
    case AT_VOID: f(CUtlBinaryBlock()); return true;
    case AT_TIME: f(DmeTime_t(0)); return true;
    case AT_COLOR: f(Color()); return true;
    case AT_VECTOR2: f(Vector2D()); return true;
    case AT_VECTOR3: f(Vector()); return true;
    case AT_VECTOR4: f(Vector4D()); return true;
    case AT_QANGLE: f(QAngle()); return true;
    case AT_QUATERNION: f(Quaternion()); return true;
    case AT_VMATRIX: f(KMatrix()); return true;
    default: return false;
    }
}

// Every live element reached from the root through element attributes, the root first, each once.
std::vector<CDmElement*> Reachable(CDmElement* pRoot)
{
    std::vector<CDmElement*> elements;
    std::set<CDmElement*> seen;
    std::vector<CDmElement*> stack{pRoot};
    while (!stack.empty())
    {
        CDmElement* pElement = stack.back();
        stack.pop_back();
        if (!pElement || !seen.insert(pElement).second)
            continue;
        elements.push_back(pElement);
        std::vector<CDmElement*> children;
        for (const CDmAttribute* p = pElement->FirstAttribute(); p; p = p->NextAttribute())
        {
            if (p->GetType() == AT_ELEMENT)
                children.push_back(p->GetValueElement<CDmElement>());
            else if (p->GetType() == AT_ELEMENT_ARRAY)
            {
                const CDmElementArrayConstRef<> array(p);
                for (int i = 0; i < array.Count(); ++i)
                    children.push_back(array.Element(i));
            }
        }
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return elements;
}

// A framework run over every operator of the tree, then back to editing. What the operators write
// is not recorded for undo.
void RunFramework(CDmElement* pRoot)
{
    CUndoSuspendGuard guard;
    CUtlVector<IDmeOperator*> operators;
    for (CDmElement* pElement : Reachable(pRoot))
    {
        if (CDmeOperator* pOperator = CastToOperator(pElement))
            operators.AddToTail(pOperator);
    }
    g_pDmElementFramework->SetOperators(operators);
    g_pDmElementFramework->Operate(true);
    g_pDmElementFramework->BeginEdit();
    g_pDmElementFramework->SetOperators(CUtlVector<IDmeOperator*>());
}

// A framework run in which every operator runs, as in a tree just made: the operators are marked
// dirty and their inputs changed.
void RunEveryOperator(CDmElement* pRoot)
{
    for (CDmElement* pElement : Reachable(pRoot))
    {
        CDmeOperator* pOperator = CastToOperator(pElement);
        if (!pOperator)
            continue;
        pElement->SetDirty(true);
        CUtlVector<CDmAttribute*> inputs;
        pOperator->GetInputAttributes(inputs);
        for (CDmAttribute* pInput : inputs)
            pInput->AddFlag(FATTRIB_OPERATOR_DIRTY);
    }
    RunFramework(pRoot);
}

// Names an element by its place among the elements compared: the same in every tree compared.
using ElementNamer = std::function<std::string(const CDmElement*)>;

std::string AttributeName(const CDmAttribute* pAttribute, const ElementNamer& name)
{
    return pAttribute ? name(pAttribute->GetOwner()) + "." + pAttribute->GetName() : "none";
}

// What a class answers beside its attributes. Queries that edit as they answer (a lookup that grows
// an array, a channel that makes its log) edit each tree alike.
struct Probe_t
{
    const char* pClass;
    std::function<std::string(CDmElement*, const ElementNamer&)> ask;
};

std::string Answers(CDmElement* pElement, const ElementNamer& name);

const Probe_t kProbes[] = {
    {"DmeGameModel",
     [](CDmElement* p, const ElementNamer&) {
         auto* pModel = static_cast<CDmeGameModel*>(p);
         pModel->UpdateModel();
         return std::string(pModel->GetModelName()) + " model " + std::to_string(pModel->GetModelHandle());
     }},
    {"DmeGlobalFlexControllerOperator",
     [](CDmElement* p, const ElementNamer&) {
         return "controller " + std::to_string(static_cast<CDmeGlobalFlexControllerOperator*>(p)->GetControllerIndex());
     }},
    {"DmeAnimationSet",
     [](CDmElement* p, const ElementNamer& name) {
         std::string text;
         for (const char* pName : kNames)
             text += std::string(pName) + "=" + name(static_cast<CDmeAnimationSet*>(p)->FindControl(pName)) + " ";
         return text;
     }},
    {"DmeTrackGroup",
     [](CDmElement* p, const ElementNamer&) {
         const auto* pGroup = static_cast<CDmeTrackGroup*>(p);
         return std::string(pGroup->IsSubClipTrackGroup() ? "sub-clip" : "plain") + " max " +
                std::to_string(pGroup->GetMaxTrackCount());
     }},
    {"DmeClip",
     [](CDmElement* p, const ElementNamer& name) {
         const auto* pClip = static_cast<CDmeClip*>(p);
         CUtlVector<CDmeClip*> clips;
         pClip->GetClipsInRange(DMECLIP_UNKNOWN, DmeTime_t(0), DmeTime_t(100000), 0, clips);
         std::string text = "film track " + name(pClip->GetFilmTrack()) + " clips";
         for (const CDmeClip* pFound : clips)
             text += " " + name(pFound);
         return text;
     }},
    {"DmeCombinationOperator",
     [](CDmElement* p, const ElementNamer&) {
         const auto* pOperator = static_cast<CDmeCombinationOperator*>(p);
         std::string text = "raw controls " + std::to_string(pOperator->GetRawControlCount());
         for (const char* pName : kNames)
             text += " " + std::to_string(pOperator->FindRawControl(pName));
         return text;
     }},
    {"DmeModel",
     [](CDmElement* p, const ElementNamer&) {
         auto* pModel = static_cast<CDmeModel*>(p);
         std::string text = "joints";
         for (int i = 0; i < pModel->GetJointCount(); ++i)
         {
             if (CDmeDag* pJoint = pModel->GetJoint(i))
                 text += " " + std::to_string(pModel->GetJointIndex(pJoint)) + "/" +
                         std::to_string(pModel->AddJoint(pJoint));
         }
         return text;
     }},
    {"DmeChannel",
     [](CDmElement* p, const ElementNamer& name) {
         auto* pChannel = static_cast<CDmeChannel*>(p);
         return "in " + AttributeName(pChannel->GetInputAttribute(), name) + " out " +
                AttributeName(pChannel->GetOutputAttribute(), name);
     }},
    {"DmeAttributeReference",
     [](CDmElement* p, const ElementNamer& name) {
         return "refers to " + AttributeName(static_cast<CDmeAttributeReference*>(p)->GetReferencedAttribute(), name);
     }},
    // The owner among the logs holding the layer: which of two holders claimed it last is left open,
    // and one that no longer holds it is not told when that happened while undo hid the layer.
    {"DmeLogLayer",
     [](CDmElement* p, const ElementNamer& name) {
         const auto* pLayer = static_cast<CDmeLogLayer*>(p);
         std::vector<const CDmElement*> holders;
         ForEachReferringAttribute(pLayer, [&](CDmAttribute* pAttribute) {
             if (dynamic_cast<const CDmeLog*>(pAttribute->GetOwner()) && !strcmp(pAttribute->GetName(), "layers"))
                 holders.push_back(pAttribute->GetOwner());
             return false;
         });
         const CDmeLog* pOwner = pLayer->GetOwnerLog();
         const bool bHeld = std::find(holders.begin(), holders.end(), pOwner) != holders.end();
         return "owner " + (holders.size() > 1 ? std::string("one of its logs") : name(bHeld ? pOwner : nullptr)) +
                " keys " + std::to_string(pLayer->GetKeyCount());
     }},
    {"DmeVertexDataBase",
     [](CDmElement* p, const ElementNamer&) {
         const auto* pData = static_cast<CDmeVertexDataBase*>(p);
         std::string text = "vertices " + std::to_string(pData->VertexCount()) + " fields";
         for (int i = 0; i < pData->FieldCount(); ++i)
             text += std::string(" ") + pData->FieldName(i);
         return text;
     }},
    {"DmeMesh",
     [](CDmElement* p, const ElementNamer& name) {
         const auto* pMesh = static_cast<CDmeMesh*>(p);
         std::string text = "current " + name(pMesh->GetCurrentBaseState()) + " bind " + name(pMesh->GetBindBaseState());
         for (const char* pName : kNames)
             text += " " + std::to_string(pMesh->FindDeltaStateIndex(pName));
         return text;
     }},
    // A transform control keeps the orientation channel it found until asked with a refresh.
    {"DmeTransformControl",
     [](CDmElement* p, const ElementNamer& name) {
         return "orientation " + name(static_cast<CDmeTransformControl*>(p)->GetOrientationChannel(true));
     }},
};

std::string Answers(CDmElement* pElement, const ElementNamer& name)
{
    std::string text;
    for (const Probe_t& probe : kProbes)
    {
        if (pElement->IsA(g_pDataModel->GetSymbol(probe.pClass)))
            text += std::string(probe.pClass) + ": " + probe.ask(pElement, name) + "; ";
    }
    if (CDmeOperator* pOperator = CastToOperator(pElement))
    {
        // In no particular order: an element lists its attributes newest first.
        for (const bool bInputs : {true, false})
        {
            CUtlVector<CDmAttribute*> attributes;
            if (bInputs)
                pOperator->GetInputAttributes(attributes);
            else
                pOperator->GetOutputAttributes(attributes);
            std::vector<std::string> names;
            for (const CDmAttribute* pAttribute : attributes)
                names.push_back(AttributeName(pAttribute, name));
            std::sort(names.begin(), names.end());
            text += bInputs ? "reads" : " writes";
            for (const std::string& attribute : names)
                text += " " + attribute;
        }
    }
    return text;
}

// Matches two trees element by element, breadth first, and lists the pairs in the order met.
class CTreePairs
{
public:
    // bReloaded: attributes that are not saved are left out.
    explicit CTreePairs(bool bReloaded) : m_bReloaded(bReloaded) {}

    bool Match(CDmElement* a, CDmElement* b, std::string& why)
    {
        if (!Pair(a, b, why))
            return false;
        for (size_t i = 0; i < m_Pairs.size(); ++i)
        {
            if (!MatchAttributes(m_Pairs[i].first, m_Pairs[i].second, why))
                return false;
        }
        return true;
    }

    const std::vector<std::pair<CDmElement*, CDmElement*>>& Pairs() const { return m_Pairs; }
    ElementNamer Namer(bool bOther) const
    {
        const std::map<const CDmElement*, size_t>& index = bOther ? m_OtherIndex : m_Index;
        return [&index](const CDmElement* pElement) -> std::string {
            if (!pElement)
                return "none";
            const auto it = index.find(pElement);
            return it == index.end() ? std::string("unlisted ") + pElement->GetTypeString() + " '" +
                                           pElement->GetName() + "'"
                                     : "#" + std::to_string(it->second);
        };
    }

private:
    // Pairs two elements met at the same place; each element pairs with one other only.
    bool Pair(CDmElement* a, CDmElement* b, std::string& why)
    {
        if (!a || !b)
        {
            if (a != b)
                why = "null against an element";
            return a == b;
        }
        const auto it = m_Index.find(a);
        if (it != m_Index.end())
        {
            if (m_Pairs[it->second].second != b)
                why = std::string("'") + a->GetName() + "' met twice, paired differently";
            return m_Pairs[it->second].second == b;
        }
        if (m_OtherIndex.count(b))
        {
            why = std::string("'") + b->GetName() + "' of the other tree met twice, paired differently";
            return false;
        }
        m_Index[a] = m_Pairs.size();
        m_OtherIndex[b] = m_Pairs.size();
        m_Pairs.emplace_back(a, b);
        return true;
    }

    bool MatchAttributes(const CDmElement* a, const CDmElement* b, std::string& why)
    {
        const std::string where = std::string(a->GetTypeString()) + " '" + a->GetName() + "'";
        if (strcmp(a->GetTypeString(), b->GetTypeString()) || strcmp(a->GetName(), b->GetName()))
        {
            why = where + " against " + b->GetTypeString() + " '" + b->GetName() + "'";
            return false;
        }
        for (const CDmAttribute* p = b->FirstAttribute(); p; p = p->NextAttribute())
        {
            if (!a->FindAttribute(p->GetName()) && !(m_bReloaded && p->IsFlagSet(FATTRIB_DONTSAVE)))
            {
                why = where + "." + p->GetName() + ": only in the other tree";
                return false;
            }
        }
        std::vector<const CDmAttribute*> attributes;
        for (const CDmAttribute* p = a->FirstAttribute(); p; p = p->NextAttribute())
            attributes.push_back(p);
        std::sort(attributes.begin(), attributes.end(),
                  [](const CDmAttribute* x, const CDmAttribute* y) { return strcmp(x->GetName(), y->GetName()) < 0; });
        for (const CDmAttribute* pA : attributes)
        {
            if (m_bReloaded && pA->IsFlagSet(FATTRIB_DONTSAVE))
                continue;
            const CDmAttribute* pB = b->FindAttribute(pA->GetName());
            const std::string attr = where + "." + pA->GetName();
            if (!pB || pB->GetType() != pA->GetType())
            {
                why = attr + ": missing or of another type in the other tree";
                return false;
            }
            if (pA->GetType() == AT_ELEMENT)
            {
                if (!Pair(pA->GetValueElement<CDmElement>(), pB->GetValueElement<CDmElement>(), why))
                {
                    why = attr + ": " + why;
                    return false;
                }
            }
            else if (pA->GetType() == AT_ELEMENT_ARRAY)
            {
                const CDmElementArrayConstRef<> va(pA), vb(pB);
                if (va.Count() != vb.Count())
                {
                    why = attr + ": " + std::to_string(va.Count()) + " against " + std::to_string(vb.Count()) +
                          " entries";
                    return false;
                }
                for (int i = 0; i < va.Count(); ++i)
                {
                    if (!Pair(va.Element(i), vb.Element(i), why))
                    {
                        why = attr + "[" + std::to_string(i) + "]: " + why;
                        return false;
                    }
                }
            }
            else if (ValueText(pA) != ValueText(pB))
            {
                why = attr + ": '" + ValueText(pA) + "' against '" + ValueText(pB) + "'";
                return false;
            }
        }
        return true;
    }

    bool m_bReloaded;
    std::map<const CDmElement*, size_t> m_Index;
    std::map<const CDmElement*, size_t> m_OtherIndex;
    std::vector<std::pair<CDmElement*, CDmElement*>> m_Pairs;
};

// Edits at load time that a live tree does not make by itself: rotations are read unit length, a
// film clip's sub-clip track group gets its "Film" track, an input control as many wrinkle scales
// as raw controls, a log layer's arrays are cut to its keys. The tree compared with a reload is given
// the same edits first.
void EditAsALoadWould(CDmElement* pRoot)
{
    for (CDmElement* pElement : Reachable(pRoot))
    {
        for (CDmAttribute* p = pElement->FirstAttribute(); p; p = p->NextAttribute())
        {
            if (p->GetType() == AT_QUATERNION)
            {
                Quaternion q = p->GetValue<Quaternion>();
                NormalizeQuaternion(q);
                p->SetValue(q);
            }
            else if (p->GetType() == AT_QUATERNION_ARRAY)
            {
                CDmArrayRef<Quaternion> array(p);
                for (int i = 0; i < array.Count(); ++i)
                {
                    Quaternion q = array[i];
                    NormalizeQuaternion(q);
                    array.Set(i, q);
                }
            }
        }
        if (auto* pFilm = dynamic_cast<CDmeFilmClip*>(pElement))
        {
            CDmeTrackGroup* pGroup = pFilm->GetSubClipTrackGroup();
            if (pGroup && pGroup->GetTrackCount() == 0)
                pGroup->AddTrack("Film", DMECLIP_FILM);
        }
        else if (auto* pControl = dynamic_cast<CDmeCombinationInputControl*>(pElement))
        {
            // The classes' own attributes are looked up by name: a class that let one be renamed
            // away is to be shown by the comparison, not to end the test.
            CDmAttribute* pScales = pControl->FindAttribute("wrinkleScales");
            if (!pScales)
                continue;
            CDmArrayRef<float> scales(pScales);
            const int nRawControls = pControl->RawControlCount();
            if (scales.Count() > nRawControls)
                CDmArrayAttributeOp<float>(pScales).RemoveMultiple(nRawControls, scales.Count() - nRawControls);
            scales.EnsureCount(nRawControls);
        }
        else if (auto* pLayer = dynamic_cast<CDmeLogLayer*>(pElement))
        {
            const int nKeys = pLayer->GetKeyCount();
            for (const char* pArray : {"times", "values"})
            {
                CDmAttribute* pAttribute = pLayer->FindAttribute(pArray);
                if (!pAttribute)
                    continue;
                WithValueType(ArrayTypeToValueType(pAttribute->GetType()), [&](auto tag) {
                    CDmArrayAttributeOp<decltype(tag)> op(pAttribute);
                    const int nCount = CDmArrayConstRef<decltype(tag)>(pAttribute).Count();
                    if (nCount > nKeys)
                        op.RemoveMultiple(nKeys, nCount - nKeys);
                });
            }
            const CDmeLog* pLog = pLayer->GetOwnerLog();
            CDmAttribute* pTypes = pLayer->FindAttribute("curvetypes");
            CDmArrayRef<int> types(pTypes);
            if (pTypes && pLog && pLog->GetCurveInfo())
            {
                if (types.Count() > nKeys)
                    CDmArrayAttributeOp<int>(pTypes).RemoveMultiple(nKeys, types.Count() - nKeys);
                types.EnsureCount(nKeys);
            }
        }
    }
}

// The concrete classes: their type names and the attributes they declare.
struct ClassInfo_t
{
    std::string type;
    std::vector<std::pair<std::string, int>> declared;  // name and type
    // The sequences build a tree for it of what its state is read from (CSequence::Build): it takes
    // more of them to meet each way that state goes stale.
    bool bArranged;
};

bool IsArranged(CDmElement* p)
{
    return dynamic_cast<CDmeGlobalFlexControllerOperator*>(p) || dynamic_cast<CDmeGameModel*>(p) ||
           dynamic_cast<CDmeAnimationSet*>(p) || dynamic_cast<CDmeFilmClip*>(p) || dynamic_cast<CDmeTrackGroup*>(p) ||
           dynamic_cast<CDmeCombinationOperator*>(p) || dynamic_cast<CDmeChannel*>(p) ||
           dynamic_cast<CDmeExpressionOperator*>(p);
}

class CCatalogue
{
public:
    // Prototypes of every listed class that makes elements, in the file, held by its root.
    void Build(DmFileId_t file)
    {
        CDmElement* pRoot = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "catalogue", file));
        g_pDataModel->SetFileRoot(file, pRoot->GetHandle());
        CDmElementArrayRef<> kept(pRoot->AddAttribute("prototypes", AT_ELEMENT_ARRAY));
        for (const char* pType : kListedTypes)
        {
            CDmElement* pElement = g_pDataModel->GetElement(g_pDataModel->CreateElement(pType, "prototype", file));
            if (!pElement)
                continue;
            kept.AddToTail(pElement);
            ClassInfo_t info{pType, {}, IsArranged(pElement)};
            for (const CDmAttribute* p = pElement->FirstAttribute(); p; p = p->NextAttribute())
            {
                if (p->IsFlagSet(FATTRIB_EXTERNAL) && !p->IsNameAttribute())
                    info.declared.emplace_back(p->GetName(), p->GetType());
            }
            m_Prototypes.push_back(pElement);
            m_Classes.push_back(info);
        }
    }

    const std::vector<ClassInfo_t>& Classes() const { return m_Classes; }
    const ClassInfo_t* Find(const char* pType) const
    {
        for (const ClassInfo_t& info : m_Classes)
        {
            if (info.type == pType)
                return &info;
        }
        return nullptr;
    }
    // The concrete classes whose elements are of the type.
    std::vector<const ClassInfo_t*> ClassesOf(DmSymbol_t type) const
    {
        std::vector<const ClassInfo_t*> classes;
        for (size_t i = 0; i < m_Classes.size(); ++i)
        {
            if (m_Prototypes[i]->IsA(type))
                classes.push_back(&m_Classes[i]);
        }
        return classes;
    }

private:
    std::vector<CDmElement*> m_Prototypes;
    std::vector<ClassInfo_t> m_Classes;
};

// One sequence: a tree around an element of one class in a file of its own, random edits, and the
// comparison with a copy and a reload.
class CSequence
{
public:
    static constexpr size_t kMaxCopied = 24;

    CSequence(const CCatalogue& catalogue, uint64_t nSeed, const std::string& fileName,
              std::function<CDmElement*(CDmElement*, const char*)> saveAndReload)
        : m_Catalogue(catalogue), m_Random(nSeed), m_SaveAndReload(std::move(saveAndReload))
    {
        m_File = g_pDataModel->FindOrCreateFileId(fileName.c_str());
        m_pRoot = g_pDataModel->GetElement(g_pDataModel->CreateElement("DmElement", "root", m_File));
        g_pDataModel->SetFileRoot(m_File, m_pRoot->GetHandle());
        m_All = CDmElementArrayRef<>(m_pRoot->AddAttribute("all", AT_ELEMENT_ARRAY));
    }
    ~CSequence()
    {
        g_pDataModel->SetUndoEnabled(false);
        g_pDataModel->ClearUndo();
        m_hCopy.Set(DMELEMENT_HANDLE_INVALID);
        m_hReload.Set(DMELEMENT_HANDLE_INVALID);
        for (DmFileId_t file : {m_File, m_ReloadFile})
        {
            if (file != DMFILEID_INVALID)
                g_pDataModel->RemoveFileId(file);
        }
    }
    CSequence(const CSequence&) = delete;
    CSequence& operator=(const CSequence&) = delete;

    void Build(const ClassInfo_t& subject);
    void Edit();
    // Empty when the tree answers as its copy and its reload; otherwise the first difference.
    std::string Compare();
    const std::string& Log() const { return m_Log; }
    // Set when the edits made a difference the classes keep on purpose.
    const char* ExpectedDifference() const { return m_pExpected; }

private:
    CDmElement* New(const char* pType, const char* pName)
    {
        CDmElement* pElement = g_pDataModel->GetElement(g_pDataModel->CreateElement(pType, pName, m_File));
        if (pElement)
            m_All.AddToTail(pElement);
        return pElement;
    }
    // An element of a class of the type (a plain element for any type, mostly).
    CDmElement* NewOfType(DmSymbol_t type)
    {
        if (type == DM_INVALID_SYMBOL && m_Random.Percent(70))
            return New("DmElement", m_Random.Pick(kNames));
        const std::vector<const ClassInfo_t*> classes =
            m_Catalogue.ClassesOf(type == DM_INVALID_SYMBOL ? CDmElement::GetStaticTypeSymbol() : type);
        return classes.empty() ? nullptr : New(m_Random.Pick(classes)->type.c_str(), m_Random.Pick(kNames));
    }
    void Fill(CDmElement* pElement, int nDepth);
    // Every live element but the root.
    std::vector<CDmElement*> Editable() const
    {
        std::vector<CDmElement*> elements = Reachable(m_pRoot);
        elements.erase(elements.begin());
        return elements;
    }
    // Live elements of the tree that an element attribute of the type takes.
    std::vector<CDmElement*> Candidates(DmSymbol_t type) const
    {
        std::vector<CDmElement*> candidates;
        for (CDmElement* pElement : Editable())
        {
            if (type == DM_INVALID_SYMBOL || pElement->IsA(type))
                candidates.push_back(pElement);
        }
        return candidates;
    }
    DmElementHandle_t RandomElementFor(const CDmAttribute* pAttribute)
    {
        const std::vector<CDmElement*> candidates = Candidates(pAttribute->GetElementTypeSymbol());
        return candidates.empty() || m_Random.Percent(10) ? DMELEMENT_HANDLE_INVALID
                                                          : m_Random.Pick(candidates)->GetHandle();
    }
    static std::vector<CDmAttribute*> Attributes(CDmElement* pElement, const std::function<bool(CDmAttribute*)>& keep)
    {
        std::vector<CDmAttribute*> attributes;
        for (CDmAttribute* p = pElement->FirstAttribute(); p; p = p->NextAttribute())
        {
            if (!p->IsNameAttribute() && keep(p))
                attributes.push_back(p);
        }
        return attributes;
    }
    void SetRandomValue(CDmAttribute* pAttribute);
    std::string EditArray(CDmAttribute* pAttribute);
    enum EditKind_t
    {
        EDIT_SET,
        EDIT_ARRAY,
        EDIT_RENAME,
        EDIT_RENAME_ATTRIBUTE,
        EDIT_ADD_ATTRIBUTE,
        EDIT_REMOVE_ATTRIBUTE,
        EDIT_DESTROY,
        EDIT_COPY,
        EDIT_COPY_INTO,
        EDIT_RUN,
        EDIT_QUERIES,
    };
    EditKind_t RandomKind()
    {
        static const EditKind_t kKinds[] = {EDIT_SET,    EDIT_SET,         EDIT_SET,       EDIT_ARRAY,  EDIT_ARRAY,
                                            EDIT_RENAME, EDIT_RENAME,      EDIT_RENAME_ATTRIBUTE,       EDIT_ADD_ATTRIBUTE,
                                            EDIT_REMOVE_ATTRIBUTE,         EDIT_DESTROY,   EDIT_COPY,   EDIT_COPY_INTO,
                                            EDIT_RUN,    EDIT_RUN,         EDIT_QUERIES};
        return m_Random.Pick(kKinds);
    }
    // Mostly the element of the class under test and what it reaches.
    CDmElement* FocusElement();
    std::string EditOnce(CDmElement* pElement, EditKind_t kind);
    // One undo step around the edit when undo is on.
    std::string EditInBlock(CDmElement* pElement, EditKind_t kind, bool bUndo);
    void Undo(bool bUndo);
    // The element under test hidden by destroying it, what it refers to edited without undo, and
    // mostly an undo that shows it again; or one it refers to renamed, the tree looked at, and the
    // old name back by undo or by a rename.
    void Detour();
    void Note(const std::string& text) { m_Log += text + "\n"; }
    // An attribute rename or removal on an element that channels, attribute references or expressions
    // read by name.
    void NoteNamedReads(CDmElement* pElement);

    const CCatalogue& m_Catalogue;
    CRandom m_Random;
    std::function<CDmElement*(CDmElement*, const char*)> m_SaveAndReload;
    DmFileId_t m_File = DMFILEID_INVALID;
    DmFileId_t m_ReloadFile = DMFILEID_INVALID;
    CDmElement* m_pRoot = nullptr;
    CDmElementArrayRef<> m_All;
    DmElementHandle_t m_hSubject = DMELEMENT_HANDLE_INVALID;
    bool m_bUndo = true;
    std::string m_Log;
    const char* m_pExpected = nullptr;
    CDmStrongElementHandle m_hCopy;
    CDmStrongElementHandle m_hReload;
};

void CSequence::Fill(CDmElement* pElement, int nDepth)
{
    for (CDmAttribute* pAttribute : Attributes(pElement, [](CDmAttribute*) { return true; }))
    {
        const int type = pAttribute->GetType();
        if (type == AT_ELEMENT)
        {
            if (nDepth > 0 && !pAttribute->GetValueElement<CDmElement>() && m_Random.Percent(60))
            {
                CDmElement* pChild = NewOfType(pAttribute->GetElementTypeSymbol());
                pAttribute->SetValue<DmElementHandle_t>(pChild ? pChild->GetHandle() : DMELEMENT_HANDLE_INVALID);
                if (pChild)
                    Fill(pChild, nDepth - 1);
            }
        }
        else if (type == AT_ELEMENT_ARRAY)
        {
            CDmElementArrayRef<> array(pAttribute);
            for (int n = nDepth > 0 ? m_Random.Below(3) : 0; n > 0; --n)
            {
                CDmElement* pChild = NewOfType(pAttribute->GetElementTypeSymbol());
                if (pChild && array.AddToTail(pChild) >= 0)
                    Fill(pChild, nDepth - 1);
            }
        }
        else if (IsArrayType(type))
        {
            for (int n = m_Random.Below(4); n > 0; --n)
                EditArray(pAttribute);
        }
        else if (m_Random.Percent(50))
        {
            SetRandomValue(pAttribute);
        }
    }
}

void DriveInput(CDmAttribute* pAttribute, CRandom& random)
{
    if (!pAttribute)
        return;
    const int type = pAttribute->GetType();
    if (!IsArrayType(type))
    {
        WithValueType(type, [&](auto tag) { pAttribute->SetValue(RandomValue<decltype(tag)>(random)); });
        return;
    }
    WithValueType(ArrayTypeToValueType(type), [&](auto tag) {
        using T = decltype(tag);
        CDmArrayAttributeOp<T> op(pAttribute);
        for (int i = 0; i < CDmArrayConstRef<T>(pAttribute).Count(); ++i)
            op.Set(i, RandomValue<T>(random));
    });
}

void CSequence::SetRandomValue(CDmAttribute* pAttribute)
{
    if (pAttribute->GetType() == AT_ELEMENT)
    {
        pAttribute->SetValue<DmElementHandle_t>(RandomElementFor(pAttribute));
        return;
    }
    WithValueType(pAttribute->GetType(), [&](auto tag) {
        pAttribute->SetValue(RandomValue<decltype(tag)>(m_Random));
    });
}

std::string CSequence::EditArray(CDmAttribute* pAttribute)
{
    const int type = pAttribute->GetType();
    std::string text;
    const auto edit = [&](auto tag, auto randomValue) {
        using T = decltype(tag);
        CDmArrayAttributeOp<T> op(pAttribute);
        CUtlVector<T> values;
        values.CopyArray(CDmArrayConstRef<T>(pAttribute).Get().Base(), CDmArrayConstRef<T>(pAttribute).Count());
        const int nCount = values.Count();
        const int i = m_Random.Below(nCount + 1);
        switch (nCount ? m_Random.Below(4) : 0)
        {
        case 0:
            op.InsertBefore(i, randomValue());
            text = "insert at " + std::to_string(i);
            break;
        case 1:
            op.Remove(i % nCount);
            text = "remove " + std::to_string(i % nCount);
            break;
        case 2:
            op.Set(i % nCount, randomValue());
            text = "set " + std::to_string(i % nCount);
            break;
        default:
        {
            const int j = m_Random.Below(nCount);
            std::swap(values[i % nCount], values[j]);
            op.SwapArray(values);
            text = "swap " + std::to_string(i % nCount) + " " + std::to_string(j);
            break;
        }
        }
    };
    if (type == AT_ELEMENT_ARRAY)
        edit(DmElementHandle_t(), [&] { return RandomElementFor(pAttribute); });
    else
        WithValueType(ArrayTypeToValueType(type), [&](auto tag) {
            edit(tag, [&] { return RandomValue<decltype(tag)>(m_Random); });
        });
    return text;
}

void CSequence::NoteNamedReads(CDmElement* pElement)
{
    if (dynamic_cast<CDmeExpressionOperator*>(pElement))
        m_pExpected = "an expression keeps the value of a variable renamed or removed";
    for (CDmElement* pReader : Editable())
    {
        if (dynamic_cast<CDmeChannel*>(pReader) || dynamic_cast<CDmeAttributeReference*>(pReader))
            m_pExpected = "a channel or a reference keeps reading an attribute renamed away";
    }
}

std::string CSequence::EditOnce(CDmElement* pElement, EditKind_t kind)
{
    const std::string where = std::string(pElement->GetTypeString()) + " '" + pElement->GetName() + "'";
    switch (kind)
    {
    case EDIT_SET:
    {
        // Half the time one whose changes the element hears of, when it has one.
        std::vector<CDmAttribute*> scalars = Attributes(
            pElement, [](CDmAttribute* p) { return !IsArrayType(p->GetType()) && p->IsFlagSet(FATTRIB_HAS_CALLBACK); });
        if (scalars.empty() || m_Random.Percent(50))
            scalars = Attributes(pElement, [](CDmAttribute* p) { return !IsArrayType(p->GetType()); });
        if (scalars.empty())
            return "";
        CDmAttribute* pAttribute = m_Random.Pick(scalars);
        SetRandomValue(pAttribute);
        return "set " + where + "." + pAttribute->GetName() + " = " +
               (pAttribute->GetType() == AT_ELEMENT ? "element" : ValueText(pAttribute));
    }
    case EDIT_ARRAY:
    {
        // Half the time one whose changes the element hears of, when it has one.
        std::vector<CDmAttribute*> arrays = Attributes(
            pElement, [](CDmAttribute* p) { return IsArrayType(p->GetType()) && p->IsFlagSet(FATTRIB_HAS_CALLBACK); });
        if (arrays.empty() || m_Random.Percent(50))
            arrays = Attributes(pElement, [](CDmAttribute* p) { return IsArrayType(p->GetType()); });
        if (arrays.empty())
            return "";
        CDmAttribute* pAttribute = m_Random.Pick(arrays);
        return EditArray(pAttribute) + " in " + where + "." + pAttribute->GetName();
    }
    case EDIT_RENAME:
    {
        // Half the time the name of another element: names meet.
        const std::vector<CDmElement*> others = Editable();
        const std::string name = m_Random.Percent(50) ? m_Random.Pick(others)->GetName() : m_Random.Pick(kNames);
        pElement->SetName(name.c_str());
        return "rename " + where + " to " + name;
    }
    case EDIT_RENAME_ATTRIBUTE:
    {
        const std::vector<CDmAttribute*> attributes = Attributes(pElement, [](CDmAttribute*) { return true; });
        if (attributes.empty())
            return "";
        CDmAttribute* pAttribute = m_Random.Pick(attributes);
        const std::string oldName = pAttribute->GetName();
        const char* pNewName = m_Random.Pick(kAttributeNames);
        pAttribute->SetName(pNewName);
        if (oldName != pAttribute->GetName())
            NoteNamedReads(pElement);
        return "rename " + where + "." + oldName + " to " + pNewName;
    }
    case EDIT_ADD_ATTRIBUTE:
    {
        // A name the class declares and the element lacks (renamed away), else a name of the list.
        const ClassInfo_t* pClass = m_Catalogue.Find(pElement->GetTypeString());
        std::vector<std::pair<std::string, int>> missing;
        for (const auto& declared : pClass ? pClass->declared : std::vector<std::pair<std::string, int>>())
        {
            if (!pElement->HasAttribute(declared.first.c_str()))
                missing.push_back(declared);
        }
        const auto added = missing.empty() ? std::make_pair(std::string(m_Random.Pick(kAttributeNames)), int(AT_FLOAT))
                                           : m_Random.Pick(missing);
        if (pElement->HasAttribute(added.first.c_str()))
            return "";
        CDmAttribute* pAttribute = pElement->AddAttribute(added.first.c_str(), DmAttributeTypeId_t(added.second));
        if (pAttribute && !IsArrayType(added.second))
            SetRandomValue(pAttribute);
        return "add " + where + "." + added.first;
    }
    case EDIT_REMOVE_ATTRIBUTE:
    {
        const std::vector<CDmAttribute*> removable =
            Attributes(pElement, [](CDmAttribute* p) { return !p->IsFlagSet(FATTRIB_EXTERNAL); });
        if (removable.empty())
            return "";
        const std::string name = m_Random.Pick(removable)->GetName();
        pElement->RemoveAttribute(name.c_str());
        NoteNamedReads(pElement);
        return "remove " + where + "." + name;
    }
    case EDIT_DESTROY:
        g_pDataModel->DestroyElement(pElement->GetHandle());
        return "destroy " + where;
    case EDIT_COPY:
    {
        // Copies of what reaches copies would double the tree again and again.
        if (Reachable(pElement).size() > kMaxCopied)
            return "";
        CDmElement* pCopy = pElement->Copy();
        if (pCopy)
            m_All.AddToTail(pCopy);
        return "copy " + where;
    }
    case EDIT_COPY_INTO:
    {
        std::vector<CDmElement*> targets;
        for (CDmElement* pOther : Editable())
        {
            if (pOther != pElement && !strcmp(pOther->GetTypeString(), pElement->GetTypeString()))
                targets.push_back(pOther);
        }
        if (targets.empty() || Reachable(pElement).size() > kMaxCopied)
            return "";
        CDmElement* pTarget = m_Random.Pick(targets);
        pElement->CopyAttributesTo(pTarget);
        return "copy " + where + " into " + pTarget->GetName();
    }
    case EDIT_RUN:
        RunFramework(m_pRoot);
        return "framework run";
    case EDIT_QUERIES:
    default:
    {
        const ElementNamer name = [](const CDmElement* p) { return std::string(p ? p->GetName() : "none"); };
        for (CDmElement* pAsked : Editable())
            Answers(pAsked, name);
        return "queries";
    }
    }
}

CDmElement* CSequence::FocusElement()
{
    const std::vector<CDmElement*> elements = Editable();
    CDmElement* pSubject = g_pDataModel->GetElement(m_hSubject);
    if (!pSubject || m_Random.Percent(30))
        return elements.empty() ? nullptr : m_Random.Pick(elements);
    std::vector<CDmElement*> reached = Reachable(pSubject);
    return m_Random.Percent(50) ? pSubject : m_Random.Pick(reached);
}

std::string CSequence::EditInBlock(CDmElement* pElement, EditKind_t kind, bool bUndo)
{
    g_pDataModel->SetUndoEnabled(bUndo);
    if (bUndo)
        g_pDataModel->PushUndo("edit", "edit");
    std::string text = EditOnce(pElement, kind);
    if (bUndo)
        g_pDataModel->PopUndo();
    g_pDataModel->SetUndoEnabled(false);
    if (!text.empty())
        Note(text + (bUndo ? "" : " (undo off)"));
    return text;
}

void CSequence::Undo(bool bUndo)
{
    g_pDataModel->SetUndoEnabled(true);
    if (bUndo)
        g_pDataModel->Undo();
    else
        g_pDataModel->Redo();
    g_pDataModel->SetUndoEnabled(false);
    Note(bUndo ? "undo" : "redo");
}

void CSequence::Detour()
{
    CDmElement* pSubject = g_pDataModel->GetElement(m_hSubject);
    std::vector<CDmElement*> children = pSubject ? Reachable(pSubject) : std::vector<CDmElement*>();
    if (!children.empty())
        children.erase(children.begin());
    const bool bHide = m_Random.Percent(50);
    CDmElement* pElement = nullptr;
    if (m_Random.Percent(30))
        pElement = FocusElement();
    else if (bHide)
        pElement = pSubject;
    else if (!children.empty())
        pElement = m_Random.Pick(children);
    if (!pElement)
        return;
    std::vector<CDmElement*> neighbours = Reachable(pElement);
    neighbours.erase(neighbours.begin());
    const std::string oldName = pElement->GetName();
    EditInBlock(pElement, bHide ? EDIT_DESTROY : EDIT_RENAME, true);
    for (int n = 1 + m_Random.Below(3); n > 0; --n)
    {
        static const EditKind_t kHiddenKinds[] = {EDIT_SET, EDIT_ARRAY, EDIT_ARRAY, EDIT_RENAME};
        static const EditKind_t kRenamedKinds[] = {EDIT_QUERIES, EDIT_QUERIES, EDIT_RUN, EDIT_RENAME, EDIT_SET};
        std::vector<CDmElement*> live;
        for (CDmElement* pNeighbour : bHide ? neighbours : Editable())
        {
            if (g_pDataModel->GetElement(pNeighbour->GetHandle()) == pNeighbour)
                live.push_back(pNeighbour);
        }
        CDmElement* pEdited = live.empty() || m_Random.Percent(10) ? FocusElement() : m_Random.Pick(live);
        if (pEdited)
            EditInBlock(pEdited, bHide ? m_Random.Pick(kHiddenKinds) : m_Random.Pick(kRenamedKinds), false);
    }
    // Mostly back: by undo, or a renamed element by its old name.
    if (!bHide && g_pDataModel->GetElement(pElement->GetHandle()) && m_Random.Percent(30))
    {
        pElement->SetName(oldName.c_str());
        Note("rename back to " + oldName);
    }
    else if (m_Random.Percent(85))
    {
        Undo(true);
    }
}

void CSequence::Edit()
{
    // Undo goes on and off in runs.
    if (m_Random.Percent(25))
        m_bUndo = !m_bUndo;
    if (m_Random.Percent(15))
    {
        Undo(m_Random.Percent(75));
        return;
    }
    if (m_Random.Percent(20))
    {
        Detour();
        return;
    }
    if (CDmElement* pElement = FocusElement())
        EditInBlock(pElement, RandomKind(), m_bUndo);
}

void CSequence::Build(const ClassInfo_t& subject)
{
    CDmElement* pSubject = New(subject.type.c_str(), m_Random.Pick(kNames));
    m_hSubject = pSubject->GetHandle();
    // Classes whose state lies in the elements they refer to get those made for them below, and
    // nothing else, so that edits meet them often.
    if (!dynamic_cast<CDmeCombinationOperator*>(pSubject) && !dynamic_cast<CDmeAnimationSet*>(pSubject))
        Fill(pSubject, 2);
    const auto gameModel = [&] {
        CDmElement* pModel = New("DmeGameModel", "model");
        pModel->SetValue<CUtlString>("modelName", CUtlString(m_Random.Percent(50) ? "models/face.pxo" : "models/other.pxo"));
        return pModel;
    };
    if (auto* pFlex = dynamic_cast<CDmeGlobalFlexControllerOperator*>(pSubject))
    {
        pFlex->SetName(m_Random.Percent(50) ? "smile" : "blink");
        pFlex->SetGameModel(static_cast<CDmeGameModel*>(gameModel()));
    }
    else if (auto* pModel = dynamic_cast<CDmeGameModel*>(pSubject))
    {
        auto* pOperator = static_cast<CDmeGlobalFlexControllerOperator*>(New("DmeGlobalFlexControllerOperator", "smile"));
        pOperator->SetGameModel(pModel);
    }
    else if (auto* pSet = dynamic_cast<CDmeAnimationSet*>(pSubject))
    {
        CDmElementArrayRef<> controls(pSet->FindAttribute("controls"));
        for (const char* pName : {"arm", "leg", "arm"})
            controls.AddToTail(New("DmElement", pName));
    }
    else if (auto* pFilm = dynamic_cast<CDmeFilmClip*>(pSubject))
    {
        pFilm->SetValue<DmElementHandle_t>("subClipTrackGroup", New("DmeTrackGroup", "sub")->GetHandle());
        New("DmeTrackGroup", "loose");
    }
    else if (dynamic_cast<CDmeTrackGroup*>(pSubject))
    {
        New("DmeFilmClip", "film")->SetValue<DmElementHandle_t>("subClipTrackGroup", pSubject->GetHandle());
    }
    else if (auto* pOperator = dynamic_cast<CDmeCombinationOperator*>(pSubject))
    {
        for (const char* pName : {"a", "b"})
        {
            const int nControl = pOperator->FindOrCreateControl(pName, false, false);
            pOperator->AddRawControl(nControl, pName);
            CDmArrayRef<Vector>(pOperator->FindAttribute("controlValues")).Set(nControl, RandomValue<Vector>(m_Random));
        }
        CDmElement* pRule = New("DmeCombinationDominationRule", "rule");
        CDmArrayRef<CUtlString>(pRule->FindAttribute("dominators")).AddToTail(CUtlString("b"));
        CDmArrayRef<CUtlString>(pRule->FindAttribute("suppressed")).AddToTail(CUtlString("a"));
        CDmElementArrayRef<>(pOperator->FindAttribute("dominators")).AddToTail(pRule);
        CDmElement* pTarget = New("DmElement", "target");
        CDmElementArrayRef<> deltas(pTarget->AddAttribute("deltaStates", AT_ELEMENT_ARRAY));
        for (const char* pName : {"a", "b", "a_b"})
            deltas.AddToTail(New("DmElement", pName));
        for (const char* pName : {"deltaStateWeights", "deltaStateWeightsLagged"})
            CDmArrayRef<Vector2D>(pTarget->AddAttribute(pName, AT_VECTOR2_ARRAY)).EnsureCount(3);
        pOperator->AddTarget(pTarget);
    }
    else if (auto* pChannel = dynamic_cast<CDmeChannel*>(pSubject))
    {
        CDmElement* pFrom = New("DmElement", "from");
        pFrom->SetValue<float>("value", 0.5f);
        New("DmElement", "to")->SetValue<float>("value", 0.0f);
        pChannel->SetValue<DmElementHandle_t>("fromElement", pFrom->GetHandle());
        pChannel->SetValue<CUtlString>("fromAttribute", CUtlString("value"));
        pChannel->SetOutput(Editable().back(), "value");
        pChannel->SetMode(CDmeChannel::MODE_PASS);
    }
    else if (dynamic_cast<CDmeExpressionOperator*>(pSubject))
    {
        pSubject->SetValue<float>("a", 0.5f);
        pSubject->SetValue<float>("b", 0.25f);
        pSubject->SetValue<CUtlString>("expr", CUtlString("a + b"));
    }
    // What the classes made themselves is listed too: a program keeps hold of what it works with,
    // and edits it while what refers to it is destroyed under undo.
    for (CDmElement* pElement : Editable())
    {
        if (m_All.Find(pElement->GetHandle()) < 0)
            m_All.AddToTail(pElement);
    }
}

std::string CSequence::Compare()
{
    CLogCapture log;
    // A load drops the undo history (elements destroyed under undo go for good, with what their
    // destruction takes along): the tree is compared as it is after that.
    g_pDataModel->ClearUndo();
    RunFramework(m_pRoot);
    EditAsALoadWould(m_pRoot);
    RunEveryOperator(m_pRoot);
    // The framework orders operators only by what one reads of another's outputs.
    std::set<const CDmAttribute*> written;
    for (CDmElement* pElement : Reachable(m_pRoot))
    {
        CUtlVector<CDmAttribute*> outputs;
        if (CDmeOperator* pOperator = CastToOperator(pElement))
            pOperator->GetOutputAttributes(outputs);
        for (const CDmAttribute* pOutput : outputs)
        {
            if (!written.insert(pOutput).second)
                m_pExpected = "two operators write one attribute: which runs last is left open";
        }
    }
    CDmElement* pCopy = nullptr;
    {
        CUndoSuspendGuard guard;
        pCopy = m_pRoot->Copy();
    }
    CDmElement* pReload = m_SaveAndReload(m_pRoot, m_Random.Percent(50) ? "binary" : "keyvalues2");
    if (!pCopy || !pReload)
        return "no copy or no reload";
    m_ReloadFile = pReload->GetFileId();
    // Nothing refers to the two roots: the framework would collect them.
    m_hCopy.Set(pCopy->GetHandle());
    m_hReload.Set(pReload->GetHandle());
    CDmElement* const trees[3] = {m_pRoot, pCopy, pReload};
    for (int nRound = 0; nRound < 2; ++nRound)
    {
        for (CDmElement* pTree : {pCopy, pReload})
            RunEveryOperator(pTree);
        if (log.Warnings().find("Operator cycle") != std::string::npos)
            m_pExpected = "operators read each other's outputs: the order is left open";
        CTreePairs pairs[2] = {CTreePairs(false), CTreePairs(true)};
        for (int t = 0; t < 2; ++t)
        {
            const std::string what = std::string(t ? "reload" : "copy") + (nRound ? ", inputs driven" : "");
            std::string why;
            if (!pairs[t].Match(m_pRoot, trees[t + 1], why))
                return what + ": " + why;
            const ElementNamer live = pairs[t].Namer(false);
            const ElementNamer other = pairs[t].Namer(true);
            for (size_t i = 0; i < pairs[t].Pairs().size(); ++i)
            {
                const auto& [pLive, pTwin] = pairs[t].Pairs()[i];
                const std::string a = Answers(pLive, live);
                const std::string b = Answers(pTwin, other);
                if (a != b)
                    return what + ": #" + std::to_string(i) + " " + pLive->GetTypeString() + " '" + pLive->GetName() +
                           "' answers '" + a + "' against '" + b + "'";
            }
        }
        if (nRound == 1)
            break;
        // Outputs computed from stale state can equal what was there: every operator input takes
        // new values, the same in the three trees, and the operators run again.
        CUndoSuspendGuard guard;
        CRandom values(m_Random.Next());
        const std::vector<std::pair<CDmElement*, CDmElement*>>& copyPairs = pairs[0].Pairs();
        const std::vector<std::pair<CDmElement*, CDmElement*>>& reloadPairs = pairs[1].Pairs();
        for (size_t i = 0; i < copyPairs.size(); ++i)
        {
            CDmeOperator* pOperator = CastToOperator(copyPairs[i].first);
            CUtlVector<CDmAttribute*> inputs;
            if (pOperator)
                pOperator->GetInputAttributes(inputs);
            for (const CDmAttribute* pInput : inputs)
            {
                const std::string name = pInput->GetName();
                const auto owner = std::find_if(copyPairs.begin(), copyPairs.end(),
                                                [&](const auto& pair) { return pair.first == pInput->GetOwner(); });
                if (owner == copyPairs.end())
                    continue;
                const size_t k = size_t(owner - copyPairs.begin());
                const uint64_t nValueSeed = values.Next();
                for (CDmElement* pElement : {copyPairs[k].first, copyPairs[k].second, reloadPairs[k].second})
                {
                    CRandom random(nValueSeed);
                    DriveInput(pElement->FindAttribute(name.c_str()), random);
                }
            }
        }
        RunEveryOperator(m_pRoot);
    }
    return "";
}

// The differences kept on purpose, which a sequence that makes them does not compare:
// - a channel and an attribute reference keep reading, by handle, an attribute renamed away, where
//   a copy or a reload looks the name up;
// - an expression operator's calculator keeps the value of a variable whose attribute is gone;
// - a transform control keeps the orientation channel it found until asked with a refresh (the
//   query here refreshes);
// - a mesh's kept render meshes do not follow edits of its face sets' faces (nothing here draws).
class DerivedStateTest : public ElementTest
{
protected:
    void SetUp() override
    {
        ElementTest::SetUp();
        g_pPXOCache = &m_Cache;
        m_Cache.AddFlexModel(1, "models/face.pxo", {{"smile", 1}, {"blink", 3}, {"arm", 0}});
        m_Cache.AddFlexModel(2, "models/other.pxo", {{"smile", 2}, {"leg", 0}});
        // Lagged weights move with the clock: it stands still.
        Plat_SetFloatTimeFunc([] { return 10.0; });
        m_Catalogue.Build(m_File);
    }
    void TearDown() override
    {
        ElementTest::TearDown();
        Plat_SetFloatTimeFunc(nullptr);
        g_pPXOCache = nullptr;
    }

    studiotest::CFakePXOCache m_Cache;
    CCatalogue m_Catalogue;
};

TEST_F(DerivedStateTest, EveryClassAnswersAsItsCopyAndItsReload)
{
    constexpr int kSequencesPerClass = 6;
    constexpr int kSequencesPerArrangedClass = 24;
    constexpr int kEditsPerSequence = 16;
    CLogCapture log;
    int nSequence = 0;
    for (const ClassInfo_t& subject : m_Catalogue.Classes())
    {
        for (int s = 0; s < (subject.bArranged ? kSequencesPerArrangedClass : kSequencesPerClass); ++s)
        {
            const uint64_t nSeed = 0x5eed0000u + uint64_t(nSequence);
            CSequence sequence(m_Catalogue, nSeed, "/derivedstate/" + std::to_string(nSequence++) + ".zef",
                               [this](CDmElement* pRoot, const char* pEncoding) { return SaveAndReload(pRoot, pEncoding); });
            sequence.Build(subject);
            for (int i = 0; i < kEditsPerSequence; ++i)
                sequence.Edit();
            const std::string difference = sequence.Compare();
            if (!difference.empty() && !sequence.ExpectedDifference())
                ADD_FAILURE() << subject.type << ", seed " << std::hex << nSeed << std::dec << ": " << difference
                              << "\nafter:\n" << sequence.Log();
        }
    }
}

}  // namespace
