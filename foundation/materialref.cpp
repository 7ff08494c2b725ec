/*
 * Keeps one counted reference to a material: looking up or creating another gives back the old
 * count, and release or destruction gives back the last. Each operation touches the material only
 * while g_pShadeKit is set.
 */
#include "foundation/materialref.h"

#include "foundation/connectlists.h"
#include "platform/public/ishadekit.h"

CMaterialRef::CMaterialRef(const char* pMaterialName, const char* pTextureGroupName, bool bComplain)
{
    if (pMaterialName)
        Init(pMaterialName, pTextureGroupName, bComplain);
}

CMaterialRef::~CMaterialRef()
{
    if (m_pMaterial && g_pShadeKit)
        m_pMaterial->DecrementReferenceCount();
}

void CMaterialRef::Init(const char* pMaterialName, const char* pTextureGroupName, bool bComplain)
{
    if (!g_pShadeKit)
        return;
    IMaterial* pMaterial = g_pShadeKit->FindMaterial(pMaterialName, pTextureGroupName, bComplain, nullptr);
    if (pMaterial)
        pMaterial->IsErrorMaterial();
    // The held material is already counted once; counting it again would leave one reference that
    // the single decrement at the end never returns.
    if (pMaterial == m_pMaterial)
        return;
    if (m_pMaterial)
        m_pMaterial->DecrementReferenceCount();
    m_pMaterial = pMaterial;
    if (m_pMaterial)
        m_pMaterial->IncrementReferenceCount();
}

IMaterial* CMaterialRef::CreateFromKeyValues(const char* pMaterialName, KeyValues* pDescription)
{
    if (!g_pShadeKit)
        return nullptr;
    if (m_pMaterial)
        m_pMaterial->DecrementReferenceCount();
    // No increment here, unlike Init: the creation reference is the one given back later.
    m_pMaterial = g_pShadeKit->CreateMaterial(pMaterialName, pDescription);
    return m_pMaterial;
}

void CMaterialRef::Release(bool bDeleteIfUnreferenced)
{
    if (!m_pMaterial || !g_pShadeKit)
        return;
    // The holder's own count must go first, or it would still count as a reference in
    // DeleteIfUnreferenced.
    m_pMaterial->DecrementReferenceCount();
    if (bDeleteIfUnreferenced)
        m_pMaterial->DeleteIfUnreferenced();
    m_pMaterial = nullptr;
}
