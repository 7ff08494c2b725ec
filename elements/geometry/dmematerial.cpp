/*
 * Registers the material element and turns its name into a material on demand. Resolve drops the
 * cached answer when the name attribute is dirty, and GetCachedMaterial then asks again.
 */
#include "elements/geometry/dmematerial.h"

#include "foundation/connectlists.h"
#include "platform/public/ishadekit.h"

IMPLEMENT_LISTED_ELEMENT(DmeMaterial, CDmeMaterial)

void CDmeMaterial::OnConstruction()
{
    BaseClass::OnConstruction();
    m_pCachedMaterial = nullptr;
    m_pCachedFrom = nullptr;
    m_MaterialName.Init(this, "mtlName");
}

void CDmeMaterial::Resolve()
{
    const CDmAttribute* pName = m_MaterialName.GetAttribute();
    if (pName && pName->IsFlagSet(FATTRIB_DIRTY))
        m_pCachedMaterial = nullptr;
}

IMaterial* CDmeMaterial::GetCachedMaterial()
{
    // Compared before the cache is used, since a material from another system must not be handed
    // out.
    if (m_pCachedFrom != g_pShadeKit)
    {
        m_pCachedMaterial = nullptr;
        m_pCachedFrom = g_pShadeKit;
    }
    if (!m_pCachedMaterial && g_pShadeKit)
        m_pCachedMaterial = g_pShadeKit->FindMaterial(GetMaterialName(), nullptr, false, nullptr);
    return m_pCachedMaterial;
}
