// The material element: the name of the material a face set is drawn with.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmelement.h"

class IMaterial;
class IShadeKit;

class CDmeMaterial : public CDmElement
{
    DEFINE_ELEMENT(CDmeMaterial, CDmElement);

public:
    void OnConstruction() override;
    // A changed name makes the next GetCachedMaterial look it up again.
    void Resolve() override;

    // Null sets the empty name.
    void SetMaterial(const char* pMaterialName) { m_MaterialName.Set(pMaterialName); }
    // Never null.
    const char* GetMaterialName() const { return m_MaterialName.Get(); }
    // The material system's answer for the name, asked once and kept (without a reference of its
    // own) until the name changes or another material system is connected; null while none is.
    IMaterial* GetCachedMaterial();

private:
    IMaterial* m_pCachedMaterial = nullptr;
    // The material system that answered: its materials go with it.
    const IShadeKit* m_pCachedFrom = nullptr;
    CDmaString m_MaterialName;
};
