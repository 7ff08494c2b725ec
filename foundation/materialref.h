// A holder that keeps one counted reference to a material of the material system.
#pragma once

class IMaterial;
class KeyValues;

class CMaterialRef
{
public:
    CMaterialRef() = default;
    CMaterialRef(const char* pMaterialName, const char* pTextureGroupName = nullptr, bool bComplain = true);
    ~CMaterialRef();
    CMaterialRef(const CMaterialRef&) = delete;
    CMaterialRef& operator=(const CMaterialRef&) = delete;

    // Holds the named material, with a reference of its own.
    void Init(const char* pMaterialName, const char* pTextureGroupName, bool bComplain = true);
    // Holds a new material made from the description; the material system's own reference is the one held.
    IMaterial* CreateFromKeyValues(const char* pMaterialName, KeyValues* pDescription);
    // Drops the reference and empties the holder; with bDeleteIfUnreferenced the material may then free itself.
    void Release(bool bDeleteIfUnreferenced = false);

    IMaterial* Get() const { return m_pMaterial; }
    operator IMaterial*() const { return m_pMaterial; }
    IMaterial* operator->() const { return m_pMaterial; }

private:
    IMaterial* m_pMaterial = nullptr;
};
