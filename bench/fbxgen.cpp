// Writes the benchmark's skinned grid as a binary FBX file: fbxgen <out.fbx> [side = 1000] [version = 7400];
// or joints side by side under a root with a take: fbxgen --joints <out.fbx> <joints> <animated> <frames> [turned];
// or stacks sharing a layer of curve nodes: fbxgen --shared-layer <out.fbx> <stacks> <curve nodes> [separate];
// or joints whose properties come from a large template: fbxgen --template <out.fbx> <models> <records> [unused].
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/fbxgen.h"

int main(int argc, char** argv)
{
    if ((argc == 6 || argc == 7) && !std::strcmp(argv[1], "--joints"))
    {
        const int joints = std::atoi(argv[3]), animated = std::atoi(argv[4]), frames = std::atoi(argv[5]);
        if (joints < 0 || joints > 1000000 || animated < 0 || frames < 0)
        {
            std::fprintf(stderr, "fbxgen: joints must be 0..1000000, animated and frames at least 0\n");
            return 2;
        }
        if (!FbxWriteFile(argv[2], FbxGenerateJointTake(joints, animated, frames, argc == 7 && !std::strcmp(argv[6], "turned"))))
        {
            std::fprintf(stderr, "fbxgen: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if ((argc == 5 || argc == 6) && (!std::strcmp(argv[1], "--shared-layer") || !std::strcmp(argv[1], "--template")))
    {
        const int a = std::atoi(argv[3]), b = std::atoi(argv[4]);
        if (a < 0 || a > 1000000 || b < 0 || b > 1000000)
        {
            std::fprintf(stderr, "fbxgen: counts must be 0..1000000\n");
            return 2;
        }
        const bool bShared = !std::strcmp(argv[1], "--shared-layer");
        const bool bOther = argc == 6 && !std::strcmp(argv[5], bShared ? "separate" : "unused");
        if (!FbxWriteFile(argv[2], bShared ? FbxGenerateSharedLayer(a, b, !bOther) : FbxGenerateTemplatedModels(a, b, !bOther)))
        {
            std::fprintf(stderr, "fbxgen: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: fbxgen <out.fbx> [side] [version] | fbxgen --joints <out.fbx> <joints> <animated> <frames> [turned] | "
                     "fbxgen --shared-layer <out.fbx> <stacks> <curve nodes> [separate] | fbxgen --template <out.fbx> <models> <records> "
                     "[unused]\n");
        return 2;
    }
    const int side = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int version = argc > 3 ? std::atoi(argv[3]) : 7400;
    if (side < 1 || side > 4000 || version < 7100)
    {
        std::fprintf(stderr, "fbxgen: side must be 1..4000 and version at least 7100\n");
        return 2;
    }
    if (!FbxWriteFile(argv[1], FbxGenerateSkinnedGrid(side, version)))
    {
        std::fprintf(stderr, "fbxgen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
