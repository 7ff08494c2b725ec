/*
 * Upgrades trees of the formats tpx_v1 to tpx_v9, one version at a time. Each importer holds its
 * fix and the name of the next format; CTPXBaseImporter::Update runs the fix, looks that name up
 * in the data model and passes the root on, until no updater is found. Steps 2 to 9 list the
 * reachable elements before they change any, while step 1 changes them during the walk. The order
 * counts: step 2 gives layers an "ownerlog" that step 3 takes away, and step 5 gives spot lights
 * the type that step 6 converts.
 */
#include "serializers/updaters/dmlegacyupdaters.h"

#include <cmath>

#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "foundation/strtools.h"
#include "mathlib/quaternion.h"
#include "platform/corert/dbg.h"
#include "serializers/updaters/dmupdatewalker.h"

namespace
{
bool IsType(const CDmElement* pElement, const char* pType)
{
    // Only the exact type name matches, in any letter case; a derived type has to be named by
    // itself.
    return K_CompareStringsNoCase(pElement->GetTypeString(), pType) == 0;
}

// Steps 2 to 9: every reachable element, in discovery order. Elements a fix creates are not fixed.
bool FixReachableElements(CDmElement* pRoot, void (*pfnFix)(CDmElement*))
{
    CUtlVector<CDmElement*> elements;
    CollectReachableElements(pRoot, elements);
    CUtlVector<DmElementHandle_t> handles;
    for (CDmElement* pElement : elements)
        handles.AddToTail(pElement->GetHandle());
    // A fix may destroy or retype elements: each one is looked up again by its handle.
    for (DmElementHandle_t hElement : handles)
    {
        if (CDmElement* pElement = GetValidElement(hElement))
            pfnFix(pElement);
    }
    // A fix has no way to report failure, so a step built on this never stops the chain.
    return true;
}

void ReportFileProblem()
{
    Warning("*** Problem in file encountered!\n");
}

// Step 1 --------------------------------------------------------------------------------------------

// Seconds to ticks, rounded; NaN and values beyond the tick range clamp.
int32_t SecondsToTickCount(float flSeconds)
{
    // One second is 10000 ticks. Adding a half before the floor rounds half ticks upwards: 0.03125
    // s is 312.5 ticks and gives 313, while -0.03125 s gives -312.
    const long double ticks = std::floor((long double)flSeconds * 10000.0L + 0.5L);
    // Tested first, as NaN fails both comparisons below and would reach the cast.
    if (std::isnan(ticks))
        return 0;
    // Converting a value outside the int range is undefined, so it is clamped before the cast; the
    // limit is about 214748 seconds, and infinity ends here too.
    if (ticks >= (long double)INT32_MAX)
        return INT32_MAX;
    if (ticks <= (long double)INT32_MIN)
        return INT32_MIN;
    return int32_t(ticks);
}

// A float found under the old name is converted and removed. If it is missing, the new attribute
// is set to 0; if it has another type, it stays in place and the new one is also 0.
void ConvertTimeFrameSeconds(CDmElement* pTimeFrame, const char* pOldName, const char* pNewName)
{
    CDmAttribute* pNew = pTimeFrame->FindAttribute(pNewName);
    if (pNew && pNew->GetType() != AT_INT)
    {
        // Checked before the old value goes, so it is not lost.
        Warning("*** Converter error - element \"%s\" already has a non-int attribute \"%s\"!\n",
                pTimeFrame->GetName(), pNewName);
        return;
    }
    CDmAttribute* pOld = pTimeFrame->FindAttribute(pOldName);
    float flSeconds = 0.0f;
    if (!pOld)
    {
        ReportFileProblem();
        Warning("*** TimeFrame \"%s\" is missing attribute \"%s\"!\n", pTimeFrame->GetName(), pOldName);
        Warning("*** Setting new attribute \"%s\" to 0\n", pNewName);
    }
    else if (pOld->GetType() != AT_FLOAT)
    {
        ReportFileProblem();
        Warning("*** TimeFrame \"%s\" has attribute \"%s\" with an unexpected type (expected float)!\n",
                pTimeFrame->GetName(), pOldName);
    }
    else
    {
        flSeconds = pOld->GetValue<float>();
        pTimeFrame->RemoveAttributeByPtr(pOld);
    }
    if (!pNew)
        pNew = pTimeFrame->AddAttribute(pNewName, AT_INT);
    if (pNew)
        pNew->SetValue<int>(SecondsToTickCount(flSeconds));
}

void ScaleLogTimes(CDmElement* pLog)
{
    CDmAttribute* pTimes = pLog->FindAttribute("times");
    if (!pTimes)
    {
        ReportFileProblem();
        Warning("*** Log \"%s\" is missing attribute \"%s\"!\n", pLog->GetName(), "times");
        return;
    }
    if (pTimes->GetType() != AT_INT_ARRAY)
    {
        ReportFileProblem();
        Warning("*** Log \"%s\" has attribute \"%s\" with an unexpected type (expected int array)!\n", pLog->GetName(),
                "times");
        return;
    }
    CDmArrayRef<int> times(pTimes);
    for (int i = 0; i < times.Count(); ++i)
    {
        // Formed in 64 bits, since from 214748365 on ten times the value no longer fits an int;
        // such times are clamped. A time of 1500 becomes 15000.
        const int64_t nTicks = int64_t(times[i]) * 10;
        times.Set(i, int(nTicks > INT32_MAX ? INT32_MAX : nTicks < INT32_MIN ? INT32_MIN : nTicks));
    }
}

// "DmeLog" is scaled here but has no row in s_LogLayerTypes, so step 2 leaves its keys where they
// are.
const char* const s_LogTypes[] = {
    "DmeLog",         "DmeIntLog",     "DmeFloatLog",  "DmeBoolLog",       "DmeColorLog",   "DmeVector2Log",
    "DmeVector3Log",  "DmeVector4Log", "DmeQAngleLog", "DmeQuaternionLog", "DmeKMatrixLog",
};

// Must run once per element: a second run would scale log times by ten again, and would find the
// old time frame attributes gone and set the new ones to 0.
void FixTimeUnits(CDmElement* pElement)
{
    if (K_CompareStrings(pElement->GetTypeString(), "DmeTimeFrame") == 0)
    {
        ConvertTimeFrameSeconds(pElement, "start", "startTime");
        ConvertTimeFrameSeconds(pElement, "duration", "durationTime");
        ConvertTimeFrameSeconds(pElement, "offset", "offsetTime");
        return;
    }
    for (const char* pType : s_LogTypes)
    {
        if (K_CompareStrings(pElement->GetTypeString(), pType) == 0)
        {
            ScaleLogTimes(pElement);
            return;
        }
    }
}

// Step 2 --------------------------------------------------------------------------------------------

struct LogLayerType_t
{
    const char* m_pLog;
    DmAttributeTypeId_t m_ValuesType;
    const char* m_pLayer;
    const char* m_pCurveInfo;
};

const LogLayerType_t s_LogLayerTypes[] = {
    {"DmeIntLog", AT_INT_ARRAY, "DmeIntLogLayer", "DmeIntCurveInfo"},
    {"DmeFloatLog", AT_FLOAT_ARRAY, "DmeFloatLogLayer", "DmeFloatCurveInfo"},
    {"DmeBoolLog", AT_BOOL_ARRAY, "DmeBoolLogLayer", "DmeBoolCurveInfo"},
    {"DmeColorLog", AT_COLOR_ARRAY, "DmeColorLogLayer", "DmeColorCurveInfo"},
    {"DmeVector2Log", AT_VECTOR2_ARRAY, "DmeVector2LogLayer", "DmeVector2CurveInfo"},
    {"DmeVector3Log", AT_VECTOR3_ARRAY, "DmeVector3LogLayer", "DmeVector3CurveInfo"},
    {"DmeVector4Log", AT_VECTOR4_ARRAY, "DmeVector4LogLayer", "DmeVector4CurveInfo"},
    {"DmeQAngleLog", AT_QANGLE_ARRAY, "DmeQAngleLogLayer", "DmeQAngleCurveInfo"},
    {"DmeQuaternionLog", AT_QUATERNION_ARRAY, "DmeQuaternionLogLayer", "DmeQuaternionCurveInfo"},
    {"DmeKMatrixLog", AT_VMATRIX_ARRAY, "DmeKMatrixLogLayer", "DmeKMatrixCurveInfo"},
};

// The attribute when it is missing or has the type; otherwise a warning and false.
bool CheckOptionalType(const CDmElement* pElement, const char* pName, DmAttributeTypeId_t type)
{
    const CDmAttribute* pAttribute = pElement->FindAttribute(pName);
    if (!pAttribute || pAttribute->GetType() == type)
        return true;
    ReportFileProblem();
    Warning("*** Element \"%s\" has attribute \"%s\" with an unexpected type (expected %s)!\n", pElement->GetName(),
            pName, CDmAttribute::GetTypeString(type));
    return false;
}

// Appends the first nCount entries of one array attribute to another of the same type.
void AppendArrayEntries(CDmAttribute* pTarget, const CDmAttribute* pSource, int nCount)
{
    // DispatchArrayType hands the lambda a tag for the source's element type, so one body serves
    // all value types. The caller sees to it that pSource is not null, holds at least nCount
    // entries and has the target's type.
    DispatchArrayType(pSource->GetType(), [&](auto tag) {
        using T = typename decltype(tag)::Type;
        CDmArrayConstRef<T> source(pSource);
        CDmArrayRef<T> target(pTarget);
        target.EnsureCapacity(target.Count() + nCount);
        for (int i = 0; i < nCount; ++i)
            target.AddToTail(source[i]);
    });
}

const LogLayerType_t* RowOfLog(const CDmElement* pElement)
{
    // Stays null for anything that is not a log of the table, layers and "DmeLog" included.
    const LogLayerType_t* pRow = nullptr;
    for (const LogLayerType_t& row : s_LogLayerTypes)
    {
        if (IsType(pElement, row.m_pLog))
            pRow = &row;
    }
    return pRow;
}

// The log's keys go into its first layer. With bOwnFirst that slot gets a layer of the log's own
// first: pOwnFirst, or a new one when it is null.
void FixLogLayers(CDmElement* pLog, CDmElement* pOwnFirst, bool bOwnFirst)
{
    const LogLayerType_t* pRow = RowOfLog(pLog);
    if (!pRow)
        return;

    // Every type is checked before anything changes: a log that cannot be converted stays as it is.
    // "curvetypes" only counts when it is used; unused, it goes whatever it holds.
    if (!CheckOptionalType(pLog, "usecurvetypes", AT_BOOL) || !CheckOptionalType(pLog, "layers", AT_ELEMENT_ARRAY) ||
        !CheckOptionalType(pLog, "times", AT_INT_ARRAY) || !CheckOptionalType(pLog, "values", pRow->m_ValuesType))
        return;
    const bool bCurveTypes = pLog->GetValue<bool>("usecurvetypes");
    if (bCurveTypes && !CheckOptionalType(pLog, "curvetypes", AT_INT_ARRAY))
        return;
    CDmAttribute* pTimes = pLog->FindAttribute("times");
    CDmAttribute* pValues = pLog->FindAttribute("values");
    CDmAttribute* pCurveTypes = bCurveTypes ? pLog->FindAttribute("curvetypes") : nullptr;
    // The shortest list in use sets the key count: 10 values with 8 times and 9 curve types give 8
    // keys. Only lost values are reported; surplus times are dropped silently.
    const int nValues = CDmUntypedArrayRef(pValues).Count();
    int nCount = nValues;
    if (CDmUntypedArrayRef(pTimes).Count() < nCount)
        nCount = CDmUntypedArrayRef(pTimes).Count();
    if (bCurveTypes && CDmUntypedArrayRef(pCurveTypes).Count() < nCount)
        nCount = CDmUntypedArrayRef(pCurveTypes).Count();
    if (nCount < nValues)
    {
        ReportFileProblem();
        Warning("*** Log \"%s\" has %d values but fewer times or curve types; %d keys are kept!\n", pLog->GetName(),
                nValues, nCount);
    }

    CDmElementArrayConstRef<> existing(pLog->FindAttribute("layers"));
    CDmElement* pLayer = nullptr;
    if (bOwnFirst)
    {
        pLayer = pOwnFirst;
    }
    else if (existing.Count() > 0)
    {
        // Only the first layer takes the log's keys; later ones are left as they are. An
        // unresolved one ends the fix before anything has changed, so the log keeps its keys.
        pLayer = GetValidElement(existing.GetHandle(0));
        if (!pLayer)
        {
            ReportFileProblem();
            Warning("*** Log \"%s\" has an unresolved first layer!\n", pLog->GetName());
            return;
        }
    }
    // The last check before the log is changed: the receiving attributes must be missing or of the
    // right type, as the copying below counts on it.
    if (pLayer && (!CheckOptionalType(pLayer, "values", pRow->m_ValuesType) ||
                   !CheckOptionalType(pLayer, "times", AT_INT_ARRAY) ||
                   (bCurveTypes && !CheckOptionalType(pLayer, "curvetypes", AT_INT_ARRAY)) ||
                   !CheckOptionalType(pLayer, "ownerlog", AT_ELEMENT)))
        return;

    // Gives each converted log the flag that step 3 reads, false when the file had none.
    if (!pLog->FindAttribute("usecurvetypes"))
        SetTypedValue<bool>(pLog, "usecurvetypes", false);
    CDmElementArrayRef<> layers(FindOrAddTyped(pLog, "layers", AT_ELEMENT_ARRAY));
    if (!pLayer)
    {
        // If this fails, the log still has its keys, which are removed only at the end.
        pLayer = CreateUpdateElement(pRow->m_pLayer, pRow->m_pLayer, pLog->GetFileId());
        if (!pLayer)
            return;
        if (!bOwnFirst)
            layers.AddToTail(pLayer);
    }
    // Slot 0 exists here, since DoFixup asks for an own layer only when the log's list has a first
    // entry. Setting it drops the shared layer or log from this list only.
    if (bOwnFirst)
        layers.Set(0, pLayer->GetHandle());

    // A count above 0 means each source attribute was found, which AppendArrayEntries needs to
    // read its type. The keys go after those the layer already has.
    if (nCount > 0)
    {
        AppendArrayEntries(FindOrAddTyped(pLayer, "values", pRow->m_ValuesType), pValues, nCount);
        AppendArrayEntries(FindOrAddTyped(pLayer, "times", AT_INT_ARRAY), pTimes, nCount);
        if (bCurveTypes)
            AppendArrayEntries(FindOrAddTyped(pLayer, "curvetypes", AT_INT_ARRAY), pCurveTypes, nCount);
    }
    else
    {
        FindOrAddTyped(pLayer, "values", pRow->m_ValuesType);
        FindOrAddTyped(pLayer, "times", AT_INT_ARRAY);
        if (bCurveTypes)
            FindOrAddTyped(pLayer, "curvetypes", AT_INT_ARRAY);
    }
    SetElementValue(pLayer, "ownerlog", pLog);
    // Removed only after the copy, since pTimes, pValues and pCurveTypes point at these
    // attributes.
    pLog->RemoveAttribute("times");
    pLog->RemoveAttribute("values");
    pLog->RemoveAttribute("curvetypes");
}

// Step 3 --------------------------------------------------------------------------------------------

void MoveAttribute(CDmElement* pFrom, const char* pOldName, CDmElement* pTo, const char* pNewName,
                   DmAttributeTypeId_t type)
{
    CDmAttribute* pOld = pFrom->FindAttribute(pOldName);
    if (!pOld)
        return;
    // The old attribute goes in every case: moved when pTo can take it, dropped with a warning
    // when the types disagree, and dropped silently when pTo is null.
    if (pTo)
    {
        // AT_UNKNOWN takes over the type the old attribute has, for values whose type depends on
        // the kind of log.
        const DmAttributeTypeId_t required = type != AT_UNKNOWN ? type : pOld->GetType();
        CDmAttribute* pNew = pTo->FindAttribute(pNewName);
        if (!pNew)
            pNew = pTo->AddAttribute(pNewName, required);
        if (!pNew || pNew->GetType() != required)
        {
            Warning("*** Problem in converter encountered!\n");
            Warning("*** Unable to find or add attribute \"%s\" to element \"%s\"!\n", pNewName, pTo->GetName());
        }
        else if (pOld->GetType() != required)
        {
            ReportFileProblem();
            Warning("*** Element \"%s\" has attribute \"%s\" with an unexpected type!\n", pFrom->GetName(), pOldName);
        }
        else
        {
            pNew->SetValue(pOld->GetType(), pOld->GetValueUntyped());
        }
    }
    pFrom->RemoveAttributeByPtr(pOld);
}

void FixLogCurveTypes(CDmElement* pElement)
{
    for (const LogLayerType_t& row : s_LogLayerTypes)
    {
        if (IsType(pElement, row.m_pLayer))
        {
            // Takes away the link back to the log that step 2 sets.
            pElement->RemoveAttribute("ownerlog");
            return;
        }
    }
    const LogLayerType_t* pRow = nullptr;
    for (const LogLayerType_t& row : s_LogLayerTypes)
    {
        if (IsType(pElement, row.m_pLog))
            pRow = &row;
    }
    if (!pRow)
        return;

    CDmElement* pCurveInfo = nullptr;
    // Without curve types pCurveInfo stays null, so the moves below just delete the old settings
    // from the log. The flag is read here, before it is removed.
    if (ReadBool(pElement, "usecurvetypes"))
    {
        pCurveInfo = CreateUpdateElement(pRow->m_pCurveInfo, "curve info", pElement->GetFileId());
        // The log refers to its curve settings, so they are saved with it.
        if (pCurveInfo && CheckOptionalType(pElement, "curveinfo", AT_ELEMENT))
            SetElementValue(pElement, "curveinfo", pCurveInfo);
    }
    pElement->RemoveAttribute("usecurvetypes");

    static const struct
    {
        const char* m_pOld;
        const char* m_pNew;
        DmAttributeTypeId_t m_Type;
    } s_Moves[] = {
        {"defaultcurvetype", "defaultCurveType", AT_INT},
        {"defaultedgezerovalue", "defaultEdgeZeroValue", AT_UNKNOWN},
        {"useedgeinfo", "useEdgeInfo", AT_BOOL},
        {"rightedgetime", "rightEdgeTime", AT_INT},
        {"left_edge_active", "leftEdgeActive", AT_BOOL},
        {"right_edge_active", "rightEdgeActive", AT_BOOL},
        {"left_edge_curvetype", "leftEdgeCurveType", AT_INT},
        {"right_edge_curvetype", "rightEdgeCurveType", AT_INT},
        {"left_edge_value", "leftEdgeValue", AT_UNKNOWN},
        {"right_edge_value", "rightEdgeValue", AT_UNKNOWN},
    };
    for (const auto& move : s_Moves)
        MoveAttribute(pElement, move.m_pOld, pCurveInfo, move.m_pNew, move.m_Type);
}

// Steps 4 to 9 --------------------------------------------------------------------------------------

void FixCameraToneMapScale(CDmElement* pElement)
{
    if (!IsType(pElement, "DmeCamera"))
        return;
    // Read before it is overwritten: a camera with 2.5 ends with a bloom scale of 2.5 and a tone
    // map scale of 1.
    const float flScale = pElement->GetValue<float>("toneMapScale");
    SetTypedValue<float>(pElement, "bloomScale", flScale);
    SetTypedValue<float>(pElement, "toneMapScale", 1.0f);
}

void FixSpotLightType(CDmElement* pElement)
{
    // Has to come before step 6, which turns the direction of "DmeProjectedLight" elements only.
    if (IsType(pElement, "DmeSpotLight"))
        pElement->SetType("DmeProjectedLight");
}

Quaternion DirectionToQuaternion(const Vector& forward)
{
    Vector up(0, 0, 1);
    // For forward (1, 0, 0) the vector called left is (0, -1, 0), and the up worked out from both
    // is (0, 0, 1) again.
    Vector left = CrossProduct(forward, up);
    // A forward along the z axis gives no cross product to normalise, so x serves as up instead:
    // forward (0, 0, 1) then gives left (0, 1, 0) and up (1, 0, 0).
    if (left.LengthSqr() < 1.0000001e-6f)
    {
        up = Vector(1, 0, 0);
        left = CrossProduct(forward, up);
    }
    NormalizeVector(left);
    up = CrossProduct(left, forward);
    Quaternion q;
    BasisVectorsToQuaternion(forward, left, up, q);
    return q;
}

void FixProjectedLightDirection(CDmElement* pElement)
{
    if (!IsType(pElement, "DmeProjectedLight"))
        return;
    const Vector direction = pElement->GetValue<Vector>("direction");
    pElement->RemoveAttribute("direction");
    SetTypedValue<Quaternion>(pElement, "orientation", DirectionToQuaternion(direction));
}

void FixAnimationSetPresets(CDmElement* pElement)
{
    if (!IsType(pElement, "DmeAnimationSet"))
        return;
    CDmElementArrayRef<> presets(FindAttributeOfType(pElement, "presets", AT_ELEMENT_ARRAY));
    if (presets.IsValid())
    {
        // The presets that resolve move into one new group called "custom", which is made even for
        // an empty list.
        CDmElementArrayRef<> groups = FindOrAddAnyElementArray(pElement, "presetGroups");
        CDmElement* pGroup = CreateUpdateElement("DmePresetGroup", "custom", pElement->GetFileId());
        if (pGroup)
        {
            CDmElementArrayRef<> groupPresets(FindOrAddTyped(pGroup, "presets", AT_ELEMENT_ARRAY));
            if (groups.IsValid())
                groups.AddToTail(pGroup);
            for (int i = 0; i < presets.Count(); ++i)
            {
                CDmElement* pPreset = GetValidElement(presets.GetHandle(i));
                if (!pPreset)
                    continue;
                pPreset->SetType("DmePreset");
                if (groupPresets.IsValid())
                    groupPresets.AddToTail(pPreset);
            }
        }
        presets.RemoveAll();
    }
    pElement->RemoveAttribute("presets");
}

void FixAnimationSetControls(CDmElement* pElement)
{
    if (!IsType(pElement, "DmeAnimationSet"))
        return;
    CDmElementArrayConstRef<> controls(FindAttributeOfType(pElement, "controls", AT_ELEMENT_ARRAY));
    for (int i = 0; i < controls.Count(); ++i)
    {
        CDmElement* pControl = GetValidElement(controls.GetHandle(i));
        if (!pControl || pControl->GetValue<bool>("transform"))
            continue;
        for (const char* pName : {"defaultBalance", "defaultMultilevel"})
        {
            // Only a missing value is set to 0.5; one from the file stays.
            if (!pControl->FindAttribute(pName))
                SetTypedValue<float>(pControl, pName, 0.5f);
        }
        pControl->RemoveAttribute("midpoint");
    }
}

// A colour component clamped to a byte; NaN gives 0.
uint8_t ColorByte(float f)
{
    // Written as a negated comparison so that NaN, which fails every ordered comparison, ends here
    // too.
    if (!(f > 0.0f))
        return 0;
    // The components are taken as 0 to 255 and cut, not rounded: 127.9 gives 127 and 300 gives
    // 255. The limit comes before the cast, which is undefined for values a byte cannot hold.
    return f >= 255.0f ? 255 : uint8_t(f);
}

void FixLightColor(CDmElement* pElement)
{
    static const char* const s_Lights[] = {"DmeLight",      "DmeDirectionalLight", "DmeProjectedLight",
                                           "DmePointLight", "DmeSpotLight",        "DmeAmbientLight"};
    bool bLight = false;
    // A tree that enters the chain at tpx_v6 or later has not been through step 5, so
    // "DmeSpotLight" can still turn up.
    for (const char* pType : s_Lights)
        bLight = bLight || IsType(pElement, pType);
    const CDmAttribute* pColor = bLight ? FindAttributeOfType(pElement, "color", AT_VECTOR4) : nullptr;
    if (!pColor)
        return;
    const Vector4D v = pColor->GetValue<Vector4D>();
    pElement->RemoveAttribute("color");
    SetTypedValue<Color>(pElement, "color", Color(ColorByte(v.x), ColorByte(v.y), ColorByte(v.z), ColorByte(v.w)));
}

// Step 2: a log fills the first layer it lists, unless that layer is a log this step converts (the
// log itself, say) or one an earlier log fills: then the slot gets a layer of the log's own, a copy
// of the layer as the file held it, or a new one in place of a log. Otherwise two logs would play
// each other's keys, or a log would append its keys to itself and then remove them.
class CImportTPXV2 final : public CTPXBaseImporter
{
public:
    using CTPXBaseImporter::CTPXBaseImporter;
    bool DoFixup(CDmElement* pRoot) override
    {
        CUtlVector<CDmElement*> elements;
        CollectReachableElements(pRoot, elements);
        // All logs are gathered first, so a first layer that is a log is recognised even when it
        // comes later in the list.
        CElementHandleSet logs;
        for (const CDmElement* pElement : elements)
        {
            if (RowOfLog(pElement))
                logs.Insert(pElement->GetHandle());
        }
        struct Own_t
        {
            DmElementHandle_t m_hLog;
            // Invalid when the first layer is itself a log; FixLogLayers then makes a new one.
            DmElementHandle_t m_hCopy;
        };
        // Filled in the order of the elements, which lets the last loop walk it with one index.
        CUtlVector<Own_t> own;
        CElementHandleSet filled;
        for (const CDmElement* pElement : elements)
        {
            CDmElementArrayConstRef<> layers(
                RowOfLog(pElement) ? FindAttributeOfType(pElement, "layers", AT_ELEMENT_ARRAY) : nullptr);
            const CDmElement* pFirst = layers.Count() > 0 ? GetValidElement(layers.GetHandle(0)) : nullptr;
            // Insert reports whether the layer is new to the set. If two logs list the same layer
            // first, the earlier one claims it and needs no entry, while the later one gets an
            // entry with a copy.
            if (!pFirst || (!logs.Contains(pFirst->GetHandle()) && filled.Insert(pFirst->GetHandle())))
                continue;
            // Copied before any log is fixed, so the copy lacks the keys the earlier log adds to
            // the layer.
            const CDmElement* pCopy = logs.Contains(pFirst->GetHandle()) ? nullptr : pFirst->Copy(TD_NONE);
            own.AddToTail(Own_t{pElement->GetHandle(), pCopy ? pCopy->GetHandle() : DMELEMENT_HANDLE_INVALID});
        }
        // Fixes may retype elements: each one is looked up again by its handle.
        CUtlVector<DmElementHandle_t> handles;
        for (CDmElement* pElement : elements)
            handles.AddToTail(pElement->GetHandle());
        int nOwn = 0;
        for (const DmElementHandle_t hElement : handles)
        {
            CDmElement* pElement = GetValidElement(hElement);
            const bool bOwnFirst = nOwn < own.Count() && own[nOwn].m_hLog == hElement;
            if (pElement)
                FixLogLayers(pElement, bOwnFirst ? GetValidElement(own[nOwn].m_hCopy) : nullptr, bOwnFirst);
            // Steps on even if the element is gone, so the following entries still meet their
            // logs.
            nOwn += bOwnFirst ? 1 : 0;
        }
        return true;
    }
};

template <void (*pfnFix)(CDmElement*)>
class CImportTPX final : public CTPXBaseImporter
{
public:
    using CTPXBaseImporter::CTPXBaseImporter;
    bool DoFixup(CDmElement* pRoot) override { return FixReachableElements(pRoot, pfnFix); }
};

// Step 1 fixes each element as it is met; its visited set lives for one call only, so a later
// file whose elements reuse freed addresses is still converted.
class CImportTPXV1 final : public CTPXBaseImporter
{
public:
    using CTPXBaseImporter::CTPXBaseImporter;
    bool DoFixup(CDmElement* pRoot) override
    {
        CUtlVector<CDmElement*> elements;
        // The fix changes only number and number array attributes, not element links, so running
        // it during the walk does not alter what is reached.
        CollectReachableElements(pRoot, elements, FixTimeUnits);
        return true;
    }
};

// Each pair of names is a link of the chain: the second name is the first of the next importer.
// None here carries "tpx_v10" as its own, so these links end there.
constinit CImportTPXV1 s_ImportTPXV1("tpx_v1", "tpx_v2");
constinit CImportTPXV2 s_ImportTPXV2("tpx_v2", "tpx_v3");
constinit CImportTPX<FixLogCurveTypes> s_ImportTPXV3("tpx_v3", "tpx_v4");
constinit CImportTPX<FixCameraToneMapScale> s_ImportTPXV4("tpx_v4", "tpx_v5");
constinit CImportTPX<FixSpotLightType> s_ImportTPXV5("tpx_v5", "tpx_v6");
constinit CImportTPX<FixProjectedLightDirection> s_ImportTPXV6("tpx_v6", "tpx_v7");
constinit CImportTPX<FixAnimationSetPresets> s_ImportTPXV7("tpx_v7", "tpx_v8");
constinit CImportTPX<FixAnimationSetControls> s_ImportTPXV8("tpx_v8", "tpx_v9");
constinit CImportTPX<FixLightColor> s_ImportTPXV9("tpx_v9", "tpx_v10");

IDmLegacyUpdater* const s_LegacyUpdaters[] = {
    &s_ImportTPXV1, &s_ImportTPXV2, &s_ImportTPXV3, &s_ImportTPXV4, &s_ImportTPXV5,
    &s_ImportTPXV6, &s_ImportTPXV7, &s_ImportTPXV8, &s_ImportTPXV9,
};
}  // namespace

bool CTPXBaseImporter::IsLatestVersion() const
{
    // Depends on what is registered at the time of the call: with the updater of the next format
    // not installed, this one counts as the latest.
    return !g_pDataModel->FindLegacyUpdater(m_pNextFormatName);
}

bool CTPXBaseImporter::Update(CDmElement** ppRoot)
{
    if (!ppRoot || !DoFixup(*ppRoot))
        return false;
    if (!m_pNextFormatName)
        return true;
    IDmLegacyUpdater* pNext = g_pDataModel->FindLegacyUpdater(m_pNextFormatName);
    // An unregistered next format counts as the end and as success. Otherwise the call nests, one
    // level for each version still to go.
    return pNext ? pNext->Update(ppRoot) : true;
}

int GetLegacyUpdaterCount()
{
    return int(sizeof(s_LegacyUpdaters) / sizeof(s_LegacyUpdaters[0]));
}

IDmLegacyUpdater* GetLegacyUpdater(int i)
{
    // Index 0 is the updater of tpx_v1 and 8 that of tpx_v9; anything outside gives null.
    return i >= 0 && i < GetLegacyUpdaterCount() ? s_LegacyUpdaters[i] : nullptr;
}

// Each of these calls adds one step only. A tree at tpx_v1 needs all nine registered, as Update
// stops without an error at the first format it does not find.
void InstallTPXV1Updater(IDataModel* pDataModel) { pDataModel->AddLegacyUpdater(&s_ImportTPXV1); }
void InstallTPXV2Updater(IDataModel* pDataModel) { pDataModel->AddLegacyUpdater(&s_ImportTPXV2); }
void InstallTPXV3Updater(IDataModel* pDataModel) { pDataModel->AddLegacyUpdater(&s_ImportTPXV3); }
void InstallTPXV4Updater(IDataModel* pDataModel) { pDataModel->AddLegacyUpdater(&s_ImportTPXV4); }
void InstallTPXV5Updater(IDataModel* pDataModel) { pDataModel->AddLegacyUpdater(&s_ImportTPXV5); }
void InstallTPXV6Updater(IDataModel* pDataModel) { pDataModel->AddLegacyUpdater(&s_ImportTPXV6); }
void InstallTPXV7Updater(IDataModel* pDataModel) { pDataModel->AddLegacyUpdater(&s_ImportTPXV7); }
void InstallTPXV8Updater(IDataModel* pDataModel) { pDataModel->AddLegacyUpdater(&s_ImportTPXV8); }
void InstallTPXV9Updater(IDataModel* pDataModel) { pDataModel->AddLegacyUpdater(&s_ImportTPXV9); }
