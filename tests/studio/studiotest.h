// Fixture of the studio runtime tests: a fake model cache in g_pPXOCache and a wrapper over the
// model under test.
#pragma once
#include <gtest/gtest.h>

#include "foundation/connectlists.h"
#include "studio/studiohdr.h"
#include "tests/mathlib/mathtest.h"
#include "tests/studio/modelbuilder.h"
#include "tests/studio/studiofakes.h"

namespace studiotest
{
inline constexpr MDLHandle_t kModel = 1;

class StudioTest : public ::testing::Test
{
protected:
    void SetUp() override { g_pPXOCache = &cache; }
    void TearDown() override { g_pPXOCache = nullptr; }

    // Builds the model into the cache under kModel and wraps it.
    CStudioHdr& Wrap(const ModelDef& def)
    {
        cache.Add(kModel, BuildModel(def));
        hdr.Init(cache.GetStudioHdr(kModel), &cache);
        return hdr;
    }

    CFakePXOCache cache;
    CStudioHdr hdr;
};

// n bones in a line along X, each one unit from its parent.
inline ModelDef ChainModel(int n)
{
    ModelDef def;
    for (int i = 0; i < n; ++i)
    {
        BoneDef bone;
        bone.parent = i - 1;
        bone.position = i ? Vector(1, 0, 0) : Vector(0, 0, 0);
        def.bones.push_back(bone);
    }
    return def;
}
}  // namespace studiotest
