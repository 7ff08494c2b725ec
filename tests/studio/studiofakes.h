// Recording stand-ins for the outside services of the studio runtime: the model cache, the
// studio renderer and the material system's render context.
#pragma once
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/public/ipxocache.h"
#include "platform/public/irendercontext.h"
#include "platform/public/ishadekit.h"
#include "studio/istudiorender.h"
#include "tests/fakes/fakeappsystem.h"
#include "tests/fakes/nullrendercontext.h"
#include "tests/studio/modelbuilder.h"

namespace studiotest
{
// Serves built models by handle. Blocks can be withheld to play a block still loading.
class CFakePXOCache final : public CFakeAppSystem<IPXOCache>
{
public:
    // Stores the handle in the image's cache-handle field, as a real cache does.
    MDLHandle_t Add(MDLHandle_t handle, BuiltModel model, const std::string& path = "")
    {
        // Adding a handle again reuses its map node, so a PXOImage pointer handed out earlier
        // stays valid but then describes the new bytes.
        Entry& e = m_Models[handle];
        e.bytes = std::move(model.image);
        // The handle takes the four bytes at 344 to 347, so the image must have at least 348. A
        // shorter one is stored without it.
        if (e.bytes.size() >= 348)
        {
            const int32_t field = handle;
            std::memcpy(e.bytes.data() + 344, &field, 4);
        }
        // The view is taken once the bytes are in their final place. It points at the entry's own
        // buffer, which is why writes made through it show up in Bytes().
        e.image = PXOImage{e.bytes.data(), uint32_t(e.bytes.size())};
        for (auto& [block, bytes] : model.blocks)
        {
            e.blockBytes[block] = std::move(bytes);
            e.blocks[block] = PXOImage{e.blockBytes[block].data(), uint32_t(e.blockBytes[block].size())};
        }
        // A model added without a path can be reached by handle but not through FindModel.
        if (!path.empty())
            m_Paths[path] = handle;
        return handle;
    }
    // A model of one bone whose flex controllers have the names and global indices given.
    MDLHandle_t AddFlexModel(MDLHandle_t handle, const std::string& path,
                             const std::vector<std::pair<std::string, int>>& controllers)
    {
        ModelDef def;
        def.bones.resize(1);
        for (const auto& [name, globalIndex] : controllers)
        {
            // Controller and name go in together because the two lists are matched by position.
            // The range given is 0 to 1.
            def.flexControllers.push_back(FlexControllerDef{globalIndex, 0, 1});
            def.flexControllerNames.push_back(name);
        }
        return Add(handle, BuildModel(def), path);
    }
    // The image's bytes, for tests that look at what the runtime wrote back.
    std::vector<uint8_t>& Bytes(MDLHandle_t handle) { return m_Models.at(handle).bytes; }
    // Keeps the pointer, not a copy. The record must outlive its use here, and a test can change
    // it in place to play a rebuilt one.
    void SetMerged(MDLHandle_t handle, const PXOMergedModel* pModel) { m_Merged[handle] = pModel; }
    // Hides one block of one model while its bytes stay stored. The pairs form a set, so
    // withholding twice is undone by a single Release.
    void Withhold(MDLHandle_t handle, int block) { m_Withheld.insert({handle, block}); }
    void Release(MDLHandle_t handle, int block) { m_Withheld.erase({handle, block}); }

    MDLHandle_t FindModel(const char* pRelativePath) override
    {
        auto it = m_Paths.find(pRelativePath);
        return it == m_Paths.end() ? MDLHANDLE_INVALID : it->second;
    }
    void AddModelRef(MDLHandle_t handle) override
    {
        ++refs[handle];
        calls.push_back("addref " + std::to_string(handle));
    }
    // Finding a model takes no reference; whoever keeps a handle adds its own and releases only that.
    void ReleaseModelRef(MDLHandle_t handle) override
    {
        // Checked before the count drops, because the count alone can hide a mistake in order: a
        // release followed by an addref ends at 0, yet unheldReleases is 1 and Balanced() is
        // false.
        if (refs[handle] <= 0)
            ++unheldReleases;
        --refs[handle];
        calls.push_back("release " + std::to_string(handle));
    }
    // Every reference taken was released, and nothing was released that was not taken.
    bool Balanced() const
    {
        for (const auto& [handle, count] : refs)
        {
            if (count != 0)
                return false;
        }
        return unheldReleases == 0;
    }
    // The request is noted before the lookup, so unknown handles are listed too. Tests clear the
    // list and look at it again to see whether a caller asked the cache or used a header it had
    // kept.
    const PXOImage* GetStudioHdr(MDLHandle_t handle) override
    {
        headerRequests.push_back(handle);
        auto it = m_Models.find(handle);
        return it == m_Models.end() ? nullptr : &it->second.image;
    }
    // The int behind this pointer holds nothing of use. It gives each stored model a distinct
    // address that is not null.
    void* GetRenderData(MDLHandle_t handle) override
    {
        auto it = m_Models.find(handle);
        return it == m_Models.end() ? nullptr : &it->second.renderData;
    }
    // The block number is noted even when the answer is null, without the handle it was asked for.
    // A withheld block and an unknown one look the same to the caller.
    const PXOImage* GetAnimationBlock(MDLHandle_t handle, int nBlock) override
    {
        blockRequests.push_back(nBlock);
        if (m_Withheld.count({handle, nBlock}))
            return nullptr;
        auto it = m_Models.find(handle);
        if (it == m_Models.end())
            return nullptr;
        auto block = it->second.blocks.find(nBlock);
        return block == it->second.blocks.end() ? nullptr : &block->second;
    }
    const PXOMergedModel* GetMergedModel(MDLHandle_t handle) override
    {
        auto it = m_Merged.find(handle);
        return it == m_Merged.end() ? nullptr : it->second;
    }
    // Drops no model or block. What a caller can notice is the counter moving, the sign that
    // headers it has kept must be looked up again.
    void FlushModel(MDLHandle_t handle, int nFlushFlags) override
    {
        calls.push_back("flush " + std::to_string(handle) + " " + std::to_string(nFlushFlags));
        ++flushCounter;
    }
    // One counter serves whatever argument is passed. Callers get its address and can watch it
    // without calling again, as long as this object lives.
    int* GetFlushCounter(int) override { return &flushCounter; }

    std::map<MDLHandle_t, int> refs;
    int unheldReleases = 0;
    std::vector<std::string> calls;
    std::vector<MDLHandle_t> headerRequests;
    std::vector<int> blockRequests;
    int flushCounter = 0;

private:
    // The images point into the byte vectors of the same entry, so a copied Entry would still
    // point into its source. Map nodes do not move, which keeps these views good while other
    // models are added.
    struct Entry
    {
        std::vector<uint8_t> bytes;
        PXOImage image;
        std::map<int, std::vector<uint8_t>> blockBytes;
        std::map<int, PXOImage> blocks;
        int renderData = 0;
    };
    std::map<MDLHandle_t, Entry> m_Models;
    std::map<std::string, MDLHandle_t> m_Paths;
    std::map<MDLHandle_t, const PXOMergedModel*> m_Merged;
    std::set<std::pair<MDLHandle_t, int>> m_Withheld;
};

// Six significant digits without trailing zeros, so 1.0f gives "1" and 0.5f gives "0.5". Expected
// log lines have to be written in that form.
inline std::string FormatFloat(float f)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", double(f));
    return text;
}

// Every call in one log, shared by the renderer and the render context so their order shows.
class CFakeRenderContext final : public CNullRenderContext
{
public:
    explicit CFakeRenderContext(std::vector<std::string>* pLog) : m_pLog(pLog) {}
    // Logs and does not delete, so the context's lifetime stays with the test.
    void Release() override { m_pLog->push_back("context release"); }
    void BeginRender() override { m_pLog->push_back("context begin"); }
    void EndRender() override { m_pLog->push_back("context end"); }
    void* LockTempMemory(int nBytes) override
    {
        m_pLog->push_back("context lock " + std::to_string(nBytes));
        // The extra float covers a size that is no multiple of four (50 bytes give 12 + 1 floats,
        // 52 bytes) and keeps the pointer from being null for size 0. The fill of -1 shows which
        // floats the caller left unwritten.
        memory.assign(size_t(nBytes) / sizeof(float) + 1, -1.0f);
        return memory.data();
    }
    void UnlockTempMemory(void* pMemory) override
    {
        // Compared with the latest lock, as a new lock may move the buffer. The contents survive
        // the unlock, so tests can read them from memory.
        m_pLog->push_back(std::string("context unlock") + (pMemory == memory.data() ? "" : " elsewhere"));
    }
    void Bind(IMaterial*, void*) override { m_pLog->push_back("context bind"); }
    void CopyRenderTargetToTexture(ITexture*, const Rect_t&) override { m_pLog->push_back("context copy"); }
    void SetFrameBufferCopyTexture(ITexture*, int) override { m_pLog->push_back("context frame buffer texture"); }
    void DrawVertices(RenderPrimitive_t, const RenderVertex_t*, int nCount) override
    {
        m_pLog->push_back("context draw " + std::to_string(nCount));
    }
    void SetEngineSpace(bool bEngineSpace) override
    {
        m_pLog->push_back(std::string("context engine-space ") + (bEngineSpace ? "on" : "off"));
    }

    std::vector<float> memory;

private:
    std::vector<std::string>* m_pLog;
};

class CFakeStudioRender final : public CFakeAppSystem<IStudioRender>
{
public:
    explicit CFakeStudioRender(std::vector<std::string>* pLog) : m_pLog(pLog) {}
    void SetEyeTarget(const PXOImage* pStudioHdr, int body, const Vector& target) override
    {
        (void)pStudioHdr;
        m_pLog->push_back("eye " + std::to_string(body) + " " + FormatFloat(target.x) + " " + FormatFloat(target.y) +
                          " " + FormatFloat(target.z));
    }
    void SetColorScale(const float rgb[3]) override
    {
        m_pLog->push_back("color " + FormatFloat(rgb[0]) + " " + FormatFloat(rgb[1]) + " " + FormatFloat(rgb[2]));
    }
    void SetAlphaScale(float alpha) override { m_pLog->push_back("alpha " + FormatFloat(alpha)); }
    void DrawModel(void* pResults, const StudioDrawInfo& info, const float* pFlexWeights,
                   const float* pFlexDelayedWeights, const Matrix3x4* pBoneToWorld, const Vector& modelOrigin,
                   int flags) override
    {
        // Optional words appear when their pointer is not null, for example "draw results flex
        // origin 1 2 3 flags 0".
        m_pLog->push_back("draw" + std::string(pResults ? " results" : "") + (pFlexWeights ? " flex" : "") +
                          (pFlexDelayedWeights ? " delayed" : "") + " origin " + FormatFloat(modelOrigin.x) + " " +
                          FormatFloat(modelOrigin.y) + " " + FormatFloat(modelOrigin.z) + " flags " +
                          std::to_string(flags));
        lastInfo = info;
        // Bones and weights are kept as pointers, so a test may read through them just as long as
        // the caller's buffers live.
        lastBones = pBoneToWorld;
        lastFlexWeights = pFlexWeights;
    }

    StudioDrawInfo lastInfo{};
    const Matrix3x4* lastBones = nullptr;
    const float* lastFlexWeights = nullptr;

private:
    std::vector<std::string>* m_pLog;
};

// A material system whose only working part is the render context.
class CRenderShadeKit final : public CFakeAppSystem<IShadeKit>
{
public:
    explicit CRenderShadeKit(IRenderContext* pContext) : m_pContext(pContext) {}
    bool SetShaderBackEndModule(const char*) override { return true; }
    IMaterial* CreateMaterial(const char*, KeyValues*) override { return nullptr; }
    IMaterial* FindMaterial(const char*, const char*, bool, const char*) override { return nullptr; }
    IRenderContext* GetRenderContext() override { return m_pContext; }

private:
    IRenderContext* m_pContext;
};
}  // namespace studiotest
