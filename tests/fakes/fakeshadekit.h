// A material system for tests: counts references per material and records every call.
#pragma once
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/public/ishadekit.h"
#include "tests/fakes/fakeappsystem.h"

// Writes to a log it does not own, which CFakeShadeKit shares among its materials, so calls on
// several of them stay in order. Reading the mapping size or the modulation leaves no entry.
class CFakeMaterial final : public IMaterial
{
public:
    explicit CFakeMaterial(std::vector<std::string>* pLog, std::string name) : m_pLog(pLog), m_Name(std::move(name)) {}

    void IncrementReferenceCount() override
    {
        ++refs;
        m_pLog->push_back("incref " + m_Name);
    }
    void DecrementReferenceCount() override
    {
        --refs;
        m_pLog->push_back("decref " + m_Name);
    }
    void DeleteIfUnreferenced() override
    {
        m_pLog->push_back("delete-if-unreferenced " + m_Name);
        // Just marks the material: the object stays alive, so a test can still read refs and
        // deleted afterwards. A later increment does not take the mark back.
        if (refs <= 0)
            deleted = true;
    }
    bool IsErrorMaterial() const override
    {
        m_pLog->push_back("is-error " + m_Name);
        return false;
    }
    int GetMappingWidth() override { return mappingWidth; }
    int GetMappingHeight() override { return mappingHeight; }
    bool NeedsFullFrameBufferTexture(bool bThisFrame) override
    {
        m_pLog->push_back("needs-frame-buffer " + m_Name + (bThisFrame ? " this-frame" : ""));
        return needsFrameBuffer;
    }
    void GetColorModulation(float* pRed, float* pGreen, float* pBlue) override
    {
        *pRed = modulation[0];
        *pGreen = modulation[1];
        *pBlue = modulation[2];
    }
    float GetAlphaModulation() override { return modulation[3]; }
    void ColorModulate(float flRed, float flGreen, float flBlue) override
    {
        // Kept for GetColorModulation, so code that saves a colour, changes it and puts it back
        // gets true values.
        modulation[0] = flRed;
        modulation[1] = flGreen;
        modulation[2] = flBlue;
        m_pLog->push_back("color-modulate " + m_Name + " " + Text(flRed) + " " + Text(flGreen) + " " + Text(flBlue));
    }
    void AlphaModulate(float flAlpha) override
    {
        modulation[3] = flAlpha;
        m_pLog->push_back("alpha-modulate " + m_Name + " " + Text(flAlpha));
    }
    void Refresh() override { m_pLog->push_back("refresh " + m_Name); }

    const std::string& Name() const { return m_Name; }

    int refs = 0;
    bool deleted = false;
    int mappingWidth = 0;
    int mappingHeight = 0;
    bool needsFrameBuffer = false;
    float modulation[4] = {1.0f, 1.0f, 1.0f, 1.0f};

private:
    static std::string Text(float f)
    {
        // The %g form keeps entries short: 1.0f is written as 1 and 0.5f as 0.5, which is how
        // expected log lines must spell them.
        char text[32];
        std::snprintf(text, sizeof(text), "%g", double(f));
        return text;
    }

    std::vector<std::string>* m_pLog;
    std::string m_Name;
};

// Created materials are kept apart from added ones, so a material from CreateMaterial is not found
// by its name later.
class CFakeShadeKit final : public CFakeAppSystem<IShadeKit>
{
public:
    bool SetShaderBackEndModule(const char* pModuleName) override
    {
        calls.push_back(std::string("backend ") + pModuleName);
        return true;
    }
    IRenderContext* GetRenderContext() override { return renderContext; }

    // Created materials start with the one reference their creator holds.
    IMaterial* CreateMaterial(const char* pMaterialName, KeyValues* pDescription) override
    {
        calls.push_back(std::string("create ") + pMaterialName);
        // The description is kept as a bare pointer, neither read nor freed here.
        descriptions.push_back(pDescription);
        created.push_back(std::make_unique<CFakeMaterial>(&calls, pMaterialName));
        created.back()->refs = 1;
        return created.back().get();
    }
    // Finds only materials added with Add.
    IMaterial* FindMaterial(const char* pMaterialName, const char* pTextureGroupName, bool bComplain,
                            const char* pComplainPrefix) override
    {
        // A null group is written as a dash: a lookup of wood without a group that complains logs
        // "find wood - complain".
        calls.push_back(std::string("find ") + pMaterialName + " " + (pTextureGroupName ? pTextureGroupName : "-") +
                        (bComplain ? " complain" : "") + (pComplainPrefix ? " prefixed" : ""));
        auto it = materials.find(pMaterialName);
        // Handing out a found material takes no reference; counting is left to the caller.
        return it == materials.end() ? nullptr : it->second.get();
    }

    CFakeMaterial* Add(const std::string& name)
    {
        // Adding a name again destroys the earlier material, so a pointer from the first Add must
        // not be used after that. The new one starts with no references.
        auto& p = materials[name];
        p = std::make_unique<CFakeMaterial>(&calls, name);
        return p.get();
    }

    std::vector<std::string> calls;
    std::vector<KeyValues*> descriptions;
    std::map<std::string, std::unique_ptr<CFakeMaterial>> materials;
    // Held by pointer, so the materials handed out stay in place when the vector grows.
    std::vector<std::unique_ptr<CFakeMaterial>> created;
    IRenderContext* renderContext = nullptr;
};
