/*
 * Converts material text between a keyvalues tree and a tree of data model elements. Reading first
 * expands patches in place, then builds a root element from the top-level block: its values become
 * typed attributes, and its sub-blocks become elements in the "proxies" or "fallbacks" array.
 * Writing walks the same layout back out in the order parameters, fallbacks, proxies, and
 * recognises parameters by the first character of their name. Both directions share the attribute
 * names "shader", "proxyType" and "editorType", so a change to one side has to be matched on the
 * other. Expansion has to come before conversion, because it can replace the shader name and all
 * the values.
 */
#include "serializers/kvimport/importkmt.h"

#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

#include "datamodel/dmattribute.h"
#include "datamodel/dmelement.h"
#include "datamodel/idatamodel.h"
#include "foundation/color.h"
#include "foundation/connectlists.h"
#include "foundation/keyvalues.h"
#include "foundation/strtools.h"
#include "foundation/utlbuffer.h"
#include "foundation/utlstring.h"
#include "mathlib/matrix.h"
#include "platform/corert/dbg.h"
#include "serializers/encodings/dmserializerutils.h"
#include "serializers/kvimport/kmtpatchfiles.h"

namespace
{
// The data model is handed a pointer to this one object, so it needs static storage. State such as
// m_pFileName therefore belongs to the conversion under way.
CImportKMT s_ImportKMT;

// Patches that include patches: how many are expanded before the chain is refused.
constexpr int KMT_MAX_PATCH_EXPANSIONS = 10;

// Material variables carry the flag of values read from a file.
template <class T>
bool SetMaterialVar(CDmElement* pElement, const char* pName, const T& value)
{
    return SetImportedValue(pElement, pName, value, KVIMPORT_ATTRIBUTE_FLAGS);
}

// The quotes are left to the caller, since a list puts several numbers inside one pair. 0.5 comes
// out as 0.500000.
void PutFloatText(CUtlByteBuffer& buf, float flValue)
{
    char text[64];
    FormatFloatText(flValue, "%f", text, sizeof(text));
    buf.PutString(text);
}

// "[ a b ... ]" of the floats, each written as "%f" unless that would change it.
void PutFloatList(CUtlByteBuffer& buf, const float* pValues, int nCount)
{
    // Quotes and brackets go out together, with a space before each number and before the closing
    // bracket: the pair 1 and 0.5 gives "[ 1.000000 0.500000 ]". ParseVectorText and the matrix
    // pattern in CreateMatrixMaterialVar read this form back.
    buf.PutString("\"[");
    for (int i = 0; i < nCount; ++i)
    {
        buf.PutChar(' ');
        PutFloatText(buf, pValues[i]);
    }
    buf.PutString(" ]\"");
}

void PutFloatList(CUtlByteBuffer& buf, std::initializer_list<float> values)
{
    PutFloatList(buf, values.begin(), int(values.size()));
}

void PutFloatList(CUtlByteBuffer& buf, const Vector2D& v)
{
    PutFloatList(buf, {v.x, v.y});
}

void PutFloatList(CUtlByteBuffer& buf, const Vector& v)
{
    PutFloatList(buf, {v.x, v.y, v.z});
}

void PutFloatList(CUtlByteBuffer& buf, const Vector4D& v)
{
    PutFloatList(buf, {v.x, v.y, v.z, v.w});
}
}  // namespace

void InstallKMTImporter(IDataModel* pDataModel)
{
    pDataModel->AddSerializer(&s_ImportKMT);
}

// Reading -----------------------------------------------------------------------------------------

CDmElement* CImportKMT::UnserializeFromKeyValues(KeyValues* pKeyValues)
{
    // Each early return of ReadMaterial, null included, still passes through EndConversion, so the
    // two calls stay paired.
    BeginConversion();
    return EndConversion(ReadMaterial(pKeyValues));
}

CDmElement* CImportKMT::ReadMaterial(KeyValues* pKeyValues)
{
    if (!ExpandMaterialPatch(pKeyValues))
        return nullptr;

    CDmElement* pRoot = CreateDmElement("DmElement", "KMT", nullptr);
    if (!pRoot)
        return nullptr;
    pRoot->SetValue("editorType", CUtlString("kmt"));
    // Both arrays are made even for a material without such blocks, so a root that was read has
    // them, possibly empty. WriteProxies leaves out its block for an empty array.
    if (!pRoot->FindOrAddAttribute("proxies", AT_ELEMENT_ARRAY) ||
        !pRoot->FindOrAddAttribute("fallbacks", AT_ELEMENT_ARRAY))
        return nullptr;
    // Taken after expansion, so this is the shader of the included file and not "patch". When the
    // include could not be loaded but the chain was not refused, the name does stay "patch", and
    // the "insert" and "replace" blocks are then read as fallbacks.
    pRoot->SetValue("shader", CUtlString(pKeyValues->GetName()));

    if (!ReadShaderParams(pRoot, pKeyValues))
        return nullptr;
    // Blocks may come in any order. Whatever is not named "Proxies" counts as a fallback, and a
    // second "Proxies" block adds to the same array. Neither result is tested, so a block that
    // stops early keeps what it had read and the material is still returned.
    for (KeyValues* pBlock = pKeyValues->GetFirstSection(); pBlock; pBlock = pBlock->GetNextSection())
    {
        if (IsKeyNamed(pBlock->GetName(), "Proxies"))
            ReadProxies(pRoot, pBlock);
        else
            ReadFallback(pRoot, pBlock);
    }
    // Runs last, when the root and all its fallback and proxy elements are in place.
    ResolveRecursive(pRoot);
    return pRoot;
}

bool CImportKMT::ExpandMaterialPatch(KeyValues* pKeyValues)
{
    // Made once for the whole loop and not for each include: it remembers the files already in the
    // chain, which is how a patch that leads back to an earlier file is noticed.
    CKMTPatchFiles files(m_pFileName, KMT_MAX_PATCH_EXPANSIONS);
    for (int i = 0; i < KMT_MAX_PATCH_EXPANSIONS; ++i)
    {
        if (!IsKeyNamed(pKeyValues->GetName(), "patch"))
            return true;
        char scratch[64];
        KeyValues* pIncludeKey = pKeyValues->FindKey("include");
        // Without an include, the patch is read as it is; an empty one is refused when it is opened.
        if (!pIncludeKey)
            return true;
        const std::string include = KeyValueText(pIncludeKey, scratch, sizeof(scratch));
        KeyValues* pLoaded = files.Load(include.c_str());
        // Two outcomes share the null. A refused chain fails the whole material, while a file that
        // merely could not be read leaves the patch to be converted as it stands.
        if (!pLoaded)
            return !files.Refused();

        // Both blocks live inside pKeyValues, so they have to be merged before the assignment
        // below overwrites it. Insert goes first, so replace also sees the keys just inserted:
        // with "$alpha" 1 inserted and "$alpha" 0.5 replaced, the result is 0.5 even if the
        // include had no "$alpha".
        if (KeyValues* pInsert = pKeyValues->FindKey("insert"))
            MergePatchKeys(pLoaded, pInsert, false);
        if (KeyValues* pReplace = pKeyValues->FindKey("replace"))
            MergePatchKeys(pLoaded, pReplace, true);
        *pKeyValues = *pLoaded;
        // The assignment copied the tree, name included, so the loaded one is still owned here.
        // The next round tests the copied name to see whether the include was itself a patch.
        pLoaded->Destroy();
    }
    // The tenth expansion ends the chain; what it gave is read unless it is a patch again.
    Warning("Infinite recursion in patch file? (%s)\n", m_pFileName);
    return !IsKeyNamed(pKeyValues->GetName(), "patch");
}

namespace
{
// A name FindKey reads as more than a child's name: empty (the node itself) or a path.
bool IsKeyPath(const char* pName)
{
    return !*pName || strchr(pName, '/');
}
}  // namespace

// Copies the values of pPatch over those of pTarget. Insert (bReplace false) adds missing keys and
// overwrites present ones, at this level only. Replace changes only keys the target already has,
// then descends into each target block that has a block of the same name in the patch.
void CImportKMT::MergePatchKeys(KeyValues* pTarget, KeyValues* pPatch, bool bReplace)
{
    // Both blocks come from files and may be long: names are looked up through an index of the
    // target's children, not a walk over them for each.
    CKeyValuesChildIndex target(pTarget);
    for (KeyValues* pKey = pPatch->GetFirstSubKey(); pKey; pKey = pKey->GetNextKey())
    {
        const char* pName = pKey->GetName();
        const bool bPath = IsKeyPath(pName);
        // The test must not create anything: a replace for an absent key is dropped. Paths go
        // through FindKey because the index knows only direct children.
        if (bReplace && !(bPath ? pTarget->FindKey(pName) : target.Find(pKey->GetNameSymbol())))
            continue;
        const KeyValues::types_t type = pKey->GetValueType();
        // Sub-blocks have none of these types and are passed over here. Replace handles them in
        // the second loop; insert does not merge them at all.
        if (type != KeyValues::TYPE_STRING && type != KeyValues::TYPE_INT && type != KeyValues::TYPE_FLOAT &&
            type != KeyValues::TYPE_PTR)
            continue;
        // Set on the key itself: a null name stands for the node.
        KeyValues* pDest = pTarget;
        const char* pDestName = pName;
        if (!bPath)
        {
            // The child is found or made through the index, so the index stays in step and a later
            // key of the same name lands on the same child.
            pDest = target.FindOrCreate(pKey->GetNameSymbol());
            pDestName = nullptr;
        }
        switch (type)
        {
        case KeyValues::TYPE_STRING:
            pDest->SetString(pDestName, pKey->GetString());
            break;
        case KeyValues::TYPE_INT:
            pDest->SetInt(pDestName, pKey->GetInt());
            break;
        case KeyValues::TYPE_FLOAT:
            pDest->SetFloat(pDestName, pKey->GetFloat());
            break;
        default:
            pDest->SetPtr(pDestName, pKey->GetPtr());
            break;
        }
        // Setting by path can add children to the target without the index knowing, so it is
        // brought up to date before the next lookup.
        if (bPath)
            target.CatchUp();
    }
    if (!bReplace)
        return;
    CKeyValuesChildIndex patch(pPatch);
    // Driven by the target's blocks, so a block found only in the patch is never added.
    for (KeyValues* pBlock = pTarget->GetFirstSection(); pBlock; pBlock = pBlock->GetNextSection())
    {
        const char* pName = pBlock->GetName();
        KeyValues* pPatchBlock = IsKeyPath(pName) ? pPatch->FindKey(pName) : patch.Find(pBlock->GetNameSymbol());
        // A plain value in the patch with the name of a block is not a block to descend into, and
        // is ignored here.
        if (pPatchBlock && pPatchBlock->GetValueType() == KeyValues::TYPE_NONE)
            MergePatchKeys(pBlock, pPatchBlock, true);
    }
}

bool CImportKMT::CreateMaterialVar(CDmElement* pElement, KeyValues* pValue)
{
    char name[512];
    K_CopyString(name, pValue->GetName(), sizeof(name));
    // Parameter names are stored in lower case, so "$BaseTexture" becomes "$basetexture". Proxy
    // variables do not pass through here and keep their case.
    K_ToLowerCase(name);
    switch (pValue->GetValueType())
    {
    case KeyValues::TYPE_STRING:
    {
        const char* pText = pValue->GetString();
        if (*pText)
        {
            // Matrices are tried before vectors, since sixteen numbers in brackets also look like
            // a vector and would be cut to their first four. Text that is neither, such as a
            // texture path, stays a string, as does empty text.
            if (CreateMatrixMaterialVar(pElement, name, pText))
                return true;
            if (LooksLikeVector(pText))
                return CreateVectorMaterialVar(pElement, name, pText);
        }
        return SetMaterialVar(pElement, name, CUtlString(pText));
    }
    case KeyValues::TYPE_INT:
        return SetMaterialVar(pElement, name, pValue->GetInt());
    case KeyValues::TYPE_FLOAT:
        return SetMaterialVar(pElement, name, pValue->GetFloat());
    default:
        return false;
    }
}

bool CImportKMT::LooksLikeVector(const char* pText)
{
    while (*pText == ' ' || *pText == '\t')
        ++pText;
    return *pText == '[' || *pText == '{';
}

// Reads up to four numbers and returns how many there were; the unused places in pOut are 0. Zero
// is returned both for a faulty number and for an empty list such as "[ ]", and the caller treats
// the two alike. For "{255 128 0}" the count is 3 and the values are about 1, 0.502 and 0.
int CImportKMT::ParseVectorText(const char* pKeyName, const char* pText, const char* pFileName, float* pOut)
{
    pOut[0] = pOut[1] = pOut[2] = pOut[3] = 0.0f;
    const char* p = pText;
    while (*p == ' ' || *p == '\t')
        ++p;
    const bool bColor = *p == '{';
    if (*p)
        ++p;
    int nCount = 0;
    for (;;)
    {
        while (*p == ' ' || *p == '\t')
            ++p;
        // Either closing sign ends the list, whichever one opened it. A missing one only warns,
        // and the numbers read so far are kept.
        if (*p == ']' || *p == '}' || *p == '\n' || *p == '\0')
        {
            if (*p != ']' && *p != '}')
            {
                Warning("Warning in .KMT file (%s): no ']' or '}' found in vector key \"%s\".\n"
                        "Did you forget to surround the vector with \"s?\n",
                        pFileName, pKeyName);
            }
            // In range, because the loop is left as soon as nCount reaches 4, so it is at most 3
            // here.
            pOut[nCount] = 0.0f;
            break;
        }
        char* pEnd = nullptr;
        // The classic locale keeps the point as decimal sign whatever the process locale is.
        // Numbers are parted by blanks only: in "[1,2]" the second round starts at the comma,
        // nothing is parsed, and the whole text is refused.
        const double value = strtod_l(p, &pEnd, K_ClassicLocale());
        if (pEnd == p)
        {
            Warning("Error in .KMT file: error parsing vector element \"%s\" in \"%s\"\n", pKeyName, pFileName);
            return 0;
        }
        pOut[nCount++] = float(value);
        p = pEnd;
        // A fifth number and anything after it is not looked at, so "[1 2 3 4 5]" gives 4 without
        // a warning.
        if (nCount == 4)
            break;
    }
    if (bColor)
    {
        for (int i = 0; i < 4; ++i)
            pOut[i] *= 0.003921569f;
    }
    return nCount;
}

bool CImportKMT::CreateVectorMaterialVar(CDmElement* pElement, const char* pName, const char* pText)
{
    float v[4];
    // The count picks the attribute type: "[0.5]" becomes a float, "[1 2]" a Vector2D. A count of
    // 0 fails the parameter, and with it the reading of its block.
    switch (ParseVectorText(pName, pText, m_pFileName, v))
    {
    case 1:
        return SetMaterialVar(pElement, pName, v[0]);
    case 2:
        return SetMaterialVar(pElement, pName, Vector2D(v[0], v[1]));
    case 3:
        return SetMaterialVar(pElement, pName, Vector(v[0], v[1], v[2]));
    case 4:
        return SetMaterialVar(pElement, pName, Vector4D(v[0], v[1], v[2], v[3]));
    default:
        return false;
    }
}

// Accepts two forms, sixteen bracketed numbers or a texture transform, and returns false for other
// text so that CreateMaterialVar can try the next reading. Both forms need every number: a
// transform without its "translate" part is not taken.
bool CImportKMT::CreateMatrixMaterialVar(CDmElement* pElement, const char* pName, const char* pText)
{
    KMatrix matrix;
    float f[16];
    if (ScanNumberText(pText, " [ %f %f %f %f  %f %f %f %f  %f %f %f %f  %f %f %f %f ]", f, nullptr) == 16)
    {
        // The numbers run row by row: the fifth, f[4], goes to m[1][0].
        for (int i = 0; i < 16; ++i)
            matrix.m[i / 4][i % 4] = f[i];
    }
    else if (ScanNumberText(pText, " center %f %f scale %f %f rotate %f translate %f %f", f, nullptr) == 7)
    {
        const float cx = f[0], cy = f[1], sx = f[2], sy = f[3], angle = f[4], tx = f[5], ty = f[6];
        KMatrix step;
        // The steps move the centre to the origin, scale, rotate, then move back with the
        // translation added, so scaling and rotation work about the centre. With centre 0.5 0.5,
        // scale 2 2 and no rotation or translation, the point (1, 1) goes to (0.5, 0.5), then (1,
        // 1), then (1.5, 1.5).
        TranslationKMatrix(matrix, -cx, -cy, 0.0f);
        ScaleKMatrix(step, sx, sy, 1.0f);
        // The matrix is both an operand and the result, so MultiplyKMatrices has to allow that
        // overlap.
        MultiplyKMatrices(step, matrix, matrix);
        RotationZKMatrix(step, angle);
        MultiplyKMatrices(step, matrix, matrix);
        TranslationKMatrix(step, cx + tx, cy + ty, 0.0f);
        MultiplyKMatrices(step, matrix, matrix);
    }
    else
    {
        return false;
    }
    return SetMaterialVar(pElement, pName, matrix);
}

bool CImportKMT::ReadFallback(CDmElement* pRoot, KeyValues* pFallback)
{
    CDmAttribute* pFallbacks = pRoot->FindOrAddAttribute("fallbacks", AT_ELEMENT_ARRAY);
    if (!pFallbacks)
        return false;
    CDmElement* pElement = CreateDmElement("DmElement", pFallback->GetName(), nullptr);
    if (!pElement)
        return false;
    // Added to the array before its parameters are read, so a faulty parameter leaves the fallback
    // in the tree with those that came before it. The shader name is kept only as the element's
    // name, which WriteBlockHeading relies on.
    ElementArrayAddToTail(pFallbacks, pElement->GetHandle());
    pElement->SetValue("editorType", CUtlString("kmtFallback"));
    return ReadShaderParams(pElement, pFallback);
}

bool CImportKMT::ReadShaderParams(CDmElement* pElement, KeyValues* pKeyValues)
{
    // Walks values only; blocks nested in a fallback are not read.
    for (KeyValues* pKey = pKeyValues->GetFirstValue(); pKey; pKey = pKey->GetNextValue())
    {
        if (!CreateMaterialVar(pElement, pKey))
        {
            if (!NameOrMemoryRefused())
                Warning("Error importing kmt shader parameter %s\n", pKey->GetName());
            return false;
        }
    }
    return true;
}

bool CImportKMT::ReadProxies(CDmElement* pRoot, KeyValues* pProxies)
{
    CDmAttribute* pArray = pRoot->FindOrAddAttribute("proxies", AT_ELEMENT_ARRAY);
    if (!pArray)
        return false;
    for (KeyValues* pProxy = pProxies->GetFirstSection(); pProxy; pProxy = pProxy->GetNextSection())
    {
        CDmElement* pElement = CreateDmElement("DmElement", pProxy->GetName(), nullptr);
        if (!pElement)
            return false;
        ElementArrayAddToTail(pArray, pElement->GetHandle());
        // Kept as an attribute besides the element's name, because WriteProxies takes the heading
        // from it.
        pElement->SetValue("proxyType", CUtlString(pProxy->GetName()));
        pElement->SetValue("editorType", CUtlString("kmtProxy"));
        for (KeyValues* pKey = pProxy->GetFirstValue(); pKey; pKey = pKey->GetNextValue())
        {
            switch (pKey->GetValueType())
            {
            case KeyValues::TYPE_STRING:
                // Proxy text stays a string even when it looks like a vector, unlike shader
                // parameters.
                pElement->SetValue(pKey->GetName(), CUtlString(pKey->GetString()));
                break;
            // A number whose name another type holds ends the reading of the proxies.
            case KeyValues::TYPE_INT:
                if (!SetImportedValue(pElement, pKey->GetName(), pKey->GetInt()))
                    return true;
                break;
            case KeyValues::TYPE_FLOAT:
                if (!SetImportedValue(pElement, pKey->GetName(), pKey->GetFloat()))
                    return true;
                break;
            default:
                Warning("Unhandled proxy keyvalues type (proxy %s var %s)\n", pProxy->GetName(), pKey->GetName());
                return false;
            }
        }
    }
    return true;
}

// Writing -----------------------------------------------------------------------------------------

bool CImportKMT::Serialize(CUtlByteBuffer& buf, CDmElement* pRoot)
{
    if (!pRoot)
        return false;
    BeginWrite();
    PrintStringAttribute(pRoot, buf, "shader", false, true);
    OpenKeyValuesBlock(buf);
    if (!WriteShaderParams(buf, pRoot) || !WriteFallbacks(buf, pRoot) || !WriteProxies(buf, pRoot))
        return false;
    CloseKeyValuesBlock(buf);
    return WriteSucceeded(buf);
}

bool CImportKMT::WriteShaderParams(CUtlByteBuffer& buf, CDmElement* pElement)
{
    for (const CDmAttribute* p = pElement->FirstAttribute(); p; p = p->NextAttribute())
    {
        if (p->IsNameAttribute() || IsKeyNamed(p->GetName(), "shader"))
            continue;
        const char c = p->GetName()[0];
        // The sign test keeps the tree's own attributes, such as "editorType", out of the file.
        if ((c == '$' || c == '%') && p->GetType() != AT_ELEMENT_ARRAY && !WriteShaderParam(buf, p))
            return false;
    }
    return true;
}

// Writes one line with the quoted name and value. It does not test the name, so WriteProxies can
// use it for variables without a leading sign.
bool CImportKMT::WriteShaderParam(CUtlByteBuffer& buf, const CDmAttribute* pAttribute)
{
    const int nType = pAttribute->GetType();
    // The type is checked before anything is written, so a refused attribute leaves no
    // half-finished line. A newly supported type needs a case in both switches: one added only
    // here would reach the default below and be written as a matrix.
    switch (nType)
    {
    case AT_INT:
    case AT_FLOAT:
    case AT_BOOL:
    case AT_STRING:
    case AT_COLOR:
    case AT_VECTOR2:
    case AT_VECTOR3:
    case AT_VECTOR4:
    case AT_VMATRIX:
        break;
    default:
        Warning("Attempted to serialize an unsupported shader parameter type %s (%s)\n", pAttribute->GetName(),
                g_pDataModel->GetAttributeNameForType(nType));
        return false;
    }

    PutQuotedText(buf, pAttribute->GetName());
    buf.PutChar(' ');
    switch (nType)
    {
    case AT_INT:
        buf.Printf("\"%d\"", pAttribute->GetValue<int>());
        break;
    case AT_FLOAT:
        buf.PutChar('"');
        PutFloatText(buf, pAttribute->GetValue<float>());
        buf.PutChar('"');
        break;
    case AT_BOOL:
        buf.Printf("\"%d\"", pAttribute->GetValue<bool>() ? 1 : 0);
        break;
    case AT_STRING:
        PutQuotedText(buf, pAttribute->GetValue<CUtlString>().Get());
        break;
    case AT_COLOR:
    {
        const Color& color = pAttribute->GetValue<Color>();
        // Braces mark the 0 to 255 range, which ParseVectorText scales down again. The colour 255
        // 128 0 therefore reads back as a Vector of about 1, 0.502 and 0, not as a Color, and
        // alpha is not written.
        buf.Printf("\"{ %d %d %d }\"", color.r(), color.g(), color.b());
        break;
    }
    case AT_VECTOR2:
        PutFloatList(buf, pAttribute->GetValue<Vector2D>());
        break;
    case AT_VECTOR3:
        PutFloatList(buf, pAttribute->GetValue<Vector>());
        break;
    case AT_VECTOR4:
        PutFloatList(buf, pAttribute->GetValue<Vector4D>());
        break;
    default:
        // Only AT_VMATRIX is left at this point. Sixteen numbers in brackets match the first
        // pattern of CreateMatrixMaterialVar.
        PutFloatList(buf, pAttribute->GetValue<KMatrix>().Base(), 16);
        break;
    }
    buf.PutChar('\n');
    return buf.IsValid();
}

void CImportKMT::WriteBlockHeading(CUtlByteBuffer& buf, CDmElement* pElement, const char* pAttributeName)
{
    const CDmAttribute* pHeading = pElement->FindAttribute(pAttributeName);
    // An attribute of that name with another type is no heading, and the element's name is used
    // instead.
    if (pHeading && pHeading->GetType() == AT_STRING)
    {
        PrintStringAttribute(pElement, buf, pAttributeName, false, true);
        return;
    }
    // A block read from a file carries its heading only as the element's name.
    PutQuotedText(buf, pElement->GetName());
    buf.PutChar('\n');
}

bool CImportKMT::WriteFallbacks(CUtlByteBuffer& buf, CDmElement* pRoot)
{
    const CDmAttribute* pFallbacks = pRoot->FindAttribute("fallbacks");
    if (!pFallbacks)
        return true;
    // A missing array just means there are no fallbacks, but an attribute of another type under
    // this name fails the write.
    if (pFallbacks->GetType() != AT_ELEMENT_ARRAY)
        return false;
    const CUtlVector<DmElementHandle_t>& entries = ElementArrayValues(pFallbacks);
    for (int i = 0; i < entries.Count(); ++i)
    {
        CDmElement* pFallback = g_pDataModel->GetElement(entries[i]);
        // A handle whose element no longer exists is skipped and does not fail the write.
        if (!pFallback)
            continue;
        WriteBlockHeading(buf, pFallback, "shader");
        OpenKeyValuesBlock(buf);
        const bool bOk = WriteShaderParams(buf, pFallback);
        // Closed before the result is tested, so opening and closing stay balanced on failure too.
        CloseKeyValuesBlock(buf);
        if (!bOk)
            return false;
    }
    return true;
}

bool CImportKMT::WriteProxies(CUtlByteBuffer& buf, CDmElement* pRoot)
{
    const CDmAttribute* pProxies = pRoot->FindAttribute("proxies");
    if (!pProxies)
        return true;
    if (pProxies->GetType() != AT_ELEMENT_ARRAY)
        return false;
    const CUtlVector<DmElementHandle_t>& entries = ElementArrayValues(pProxies);
    // Tested before the heading, so a material without proxies gets no empty "Proxies" block.
    if (entries.Count() == 0)
        return true;
    buf.PutString("\"Proxies\"\n");
    OpenKeyValuesBlock(buf);
    for (int i = 0; i < entries.Count(); ++i)
    {
        CDmElement* pProxy = g_pDataModel->GetElement(entries[i]);
        if (!pProxy)
            continue;
        WriteBlockHeading(buf, pProxy, "proxyType");
        OpenKeyValuesBlock(buf);
        // Every value of the proxy: its variables ("resultVar" and the like) are not shader
        // parameters, and only writing them all keeps them.
        bool bOk = true;
        for (const CDmAttribute* p = pProxy->FirstAttribute(); p && bOk; p = p->NextAttribute())
        {
            // "proxyType" has already gone out as the heading, and "editorType" is set by
            // ReadProxies itself. Writing either would turn it into a proxy variable on the next
            // read.
            if (p->IsNameAttribute() || IsKeyNamed(p->GetName(), "proxyType") ||
                IsKeyNamed(p->GetName(), "editorType") || p->GetType() == AT_ELEMENT_ARRAY)
                continue;
            bOk = WriteShaderParam(buf, p);
        }
        CloseKeyValuesBlock(buf);
        if (!bOk)
            return false;
    }
    CloseKeyValuesBlock(buf);
    return true;
}
