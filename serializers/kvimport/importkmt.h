// The material file encoding ("kmt"): a shader name with its block of parameters, fallback blocks
// and a "Proxies" block, as an element tree. Parameter texts that look like vectors, colours or
// texture transforms become typed attributes; a patch file is merged into the file it includes
// before conversion.
#pragma once
#include "serializers/kvimport/importkeyvaluebase.h"

class CDmAttribute;
class IDataModel;

class CImportKMT final : public CImportKeyValueBase
{
public:
    const char* GetName() const override { return "kmt"; }
    const char* GetDescription() const override { return "Tarno Material File"; }
    bool Serialize(CUtlByteBuffer& outBuf, CDmElement* pRoot) override;
    CDmElement* UnserializeFromKeyValues(KeyValues* pKeyValues) override;

    // Replaces a patch by the file it includes (found through the file system's search paths only,
    // with the "#base" and "#include" files it names), merged with its "insert" and "replace" blocks,
    // for as long as the result is a patch again. The tenth expansion warns of recursion and ends the
    // chain. False, with a message, for a chain that loops, runs deeper or holds faulty text.
    bool ExpandMaterialPatch(KeyValues* pKeyValues);
    void MergePatchKeys(KeyValues* pTarget, KeyValues* pPatch, bool bReplace);
    bool CreateMaterialVar(CDmElement* pElement, KeyValues* pValue);
    static bool LooksLikeVector(const char* pText);
    // The numbers of a "[ ... ]" or "{ ... }" text (the latter scaled by 1/255) into pOut[4]; 0 on a
    // parse error.
    static int ParseVectorText(const char* pKeyName, const char* pText, const char* pFileName, float* pOut);
    bool CreateVectorMaterialVar(CDmElement* pElement, const char* pName, const char* pText);
    bool CreateMatrixMaterialVar(CDmElement* pElement, const char* pName, const char* pText);
    bool ReadProxies(CDmElement* pRoot, KeyValues* pProxies);
    bool ReadFallback(CDmElement* pRoot, KeyValues* pFallback);

    bool WriteShaderParams(CUtlByteBuffer& buf, CDmElement* pElement);
    bool WriteShaderParam(CUtlByteBuffer& buf, const CDmAttribute* pAttribute);
    bool WriteFallbacks(CUtlByteBuffer& buf, CDmElement* pRoot);
    bool WriteProxies(CUtlByteBuffer& buf, CDmElement* pRoot);

private:
    CDmElement* ReadMaterial(KeyValues* pKeyValues);
    // Every value of the block as a material variable; false, with a message, at the first that
    // cannot be made.
    bool ReadShaderParams(CDmElement* pElement, KeyValues* pKeyValues);
    // A block's heading line: the element's string attribute of that name, or else its own name.
    void WriteBlockHeading(CUtlByteBuffer& buf, CDmElement* pElement, const char* pAttributeName);
};

void InstallKMTImporter(IDataModel* pDataModel);
