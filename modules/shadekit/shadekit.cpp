// The material system module. It keeps materials by name with their reference counts and the
// descriptions they were created from; drawing goes to a shader back end module, and since the
// programs that load it never draw, no render context is ever handed out.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "foundation/interface.h"
#include "foundation/keyvalues.h"
#include "platform/corert/dbg.h"
#include "platform/public/ishadekit.h"
#include "platform/public/ishaderbackend.h"

namespace
{
class CShadeKit;

class CMaterial final : public IMaterial
{
public:
    CMaterial(CShadeKit* pOwner, const char* pName, KeyValues* pDescription, bool bError)
        : m_pOwner(pOwner), m_Name(pName), m_pDescription(pDescription), m_bError(bError)
    {
    }
    ~CMaterial()
    {
        if (m_pDescription)
            m_pDescription->Destroy();
    }

    void IncrementReferenceCount() override { ++m_nRefCount; }
    void DecrementReferenceCount() override { --m_nRefCount; }
    void DeleteIfUnreferenced() override;
    bool IsErrorMaterial() const override { return m_bError; }
    // No textures are loaded, so nothing is mapped and no frame buffer is read.
    int GetMappingWidth() override { return 0; }
    int GetMappingHeight() override { return 0; }
    bool NeedsFullFrameBufferTexture(bool) override { return false; }
    void GetColorModulation(float* pRed, float* pGreen, float* pBlue) override
    {
        *pRed = m_Modulation[0];
        *pGreen = m_Modulation[1];
        *pBlue = m_Modulation[2];
    }
    float GetAlphaModulation() override { return m_Modulation[3]; }
    void ColorModulate(float flRed, float flGreen, float flBlue) override
    {
        m_Modulation[0] = flRed;
        m_Modulation[1] = flGreen;
        m_Modulation[2] = flBlue;
    }
    void AlphaModulate(float flAlpha) override { m_Modulation[3] = flAlpha; }
    // Descriptions never change once handed over.
    void Refresh() override {}

    const std::string& Name() const { return m_Name; }
    int RefCount() const { return m_nRefCount; }

private:
    CShadeKit* m_pOwner;
    std::string m_Name;
    KeyValues* m_pDescription;
    bool m_bError;
    int m_nRefCount = 0;
    float m_Modulation[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

class CShadeKit final : public IShadeKit
{
public:
    ~CShadeKit() { FreeAll(); }

    bool Connect(CreateInterfaceFn) override { return true; }
    void Disconnect() override { UnloadBackEnd(); }
    void* QueryInterface(const char* pInterfaceName) override
    {
        return pInterfaceName && strcmp(pInterfaceName, SHADEKIT_INTERFACE_VERSION) == 0 ? static_cast<IShadeKit*>(this)
                                                                                       : nullptr;
    }
    int Init() override
    {
        if (m_pBackEnd && m_pBackEnd->Init() != INIT_OK)
            return INIT_FAILED;
        return INIT_OK;
    }
    void Shutdown() override
    {
        // Materials stay: their holders let go of them later, during the data model's shutdown.
        if (m_pBackEnd)
            m_pBackEnd->Shutdown();
    }

    bool SetShaderBackEndModule(const char* pModuleName) override
    {
        UnloadBackEnd();
        if (!pModuleName || !*pModuleName)
            return false;
        m_hBackEnd = Module_Load(pModuleName);
        CreateInterfaceFn factory = Module_GetFactory(m_hBackEnd);
        int nCode = IFACE_FAILED;
        m_pBackEnd = factory ? static_cast<IShaderBackEnd*>(factory(SHADER_BACKEND_INTERFACE_VERSION, &nCode)) : nullptr;
        if (!m_pBackEnd || nCode != IFACE_OK)
        {
            Warning("ShadeKit: unable to use shader back end %s\n", pModuleName);
            UnloadBackEnd();
            return false;
        }
        return true;
    }

    IMaterial* CreateMaterial(const char* pMaterialName, KeyValues* pDescription) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const std::string name = pMaterialName ? pMaterialName : "";
        // A name may be created again; the new material replaces the old one in the lookup, and
        // the old one lives on until its holders let it go.
        auto it = m_Materials.find(name);
        if (it != m_Materials.end())
        {
            if (it->second->RefCount() <= 0)
                delete it->second;
            else
                m_Detached.emplace(it->second, it->second);
            m_Materials.erase(it);
        }
        CMaterial* pMaterial = new CMaterial(this, name.c_str(), pDescription, false);
        pMaterial->IncrementReferenceCount();
        m_Materials.emplace(name, pMaterial);
        return pMaterial;
    }

    IMaterial* FindMaterial(const char* pMaterialName, const char*, bool bComplain, const char* pComplainPrefix) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto it = m_Materials.find(pMaterialName ? pMaterialName : "");
        if (it != m_Materials.end())
            return it->second;
        if (bComplain)
            Warning("%smaterial \"%s\" not found\n", pComplainPrefix ? pComplainPrefix : "",
                    pMaterialName ? pMaterialName : "");
        // One stand-in per missing name, so holders of different names never share one.
        const std::string name = pMaterialName ? pMaterialName : "";
        auto missing = m_Missing.find(name);
        if (missing == m_Missing.end())
            missing = m_Missing.emplace(name, new CMaterial(this, name.c_str(), nullptr, true)).first;
        return missing->second;
    }

    IRenderContext* GetRenderContext() override { return nullptr; }

    void Release(CMaterial* pMaterial)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (pMaterial->IsErrorMaterial() || pMaterial->RefCount() > 0)
            return;
        auto detached = m_Detached.find(pMaterial);
        if (detached != m_Detached.end())
        {
            m_Detached.erase(detached);
            delete pMaterial;
            return;
        }
        auto it = m_Materials.find(pMaterial->Name());
        if (it != m_Materials.end() && it->second == pMaterial)
        {
            m_Materials.erase(it);
            delete pMaterial;
        }
    }

private:
    void UnloadBackEnd()
    {
        m_pBackEnd = nullptr;
        Module_Unload(m_hBackEnd);
        m_hBackEnd = nullptr;
    }

    void FreeAll()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (auto& entry : m_Materials)
            delete entry.second;
        for (auto& entry : m_Detached)
            delete entry.second;
        for (auto& entry : m_Missing)
            delete entry.second;
        m_Materials.clear();
        m_Detached.clear();
        m_Missing.clear();
    }

    std::mutex m_Mutex;
    std::map<std::string, CMaterial*> m_Materials;
    std::map<CMaterial*, CMaterial*> m_Detached;
    // Stand-ins for names never created; they live as long as the module.
    std::map<std::string, CMaterial*> m_Missing;
    ModuleHandle_t m_hBackEnd = nullptr;
    IShaderBackEnd* m_pBackEnd = nullptr;
};

void CMaterial::DeleteIfUnreferenced()
{
    m_pOwner->Release(this);
}

CShadeKit s_ShadeKit;

void* CreateShadeKit()
{
    return static_cast<IShadeKit*>(&s_ShadeKit);
}

InterfaceRegistration s_Registration(CreateShadeKit, SHADEKIT_INTERFACE_VERSION);
}  // namespace
