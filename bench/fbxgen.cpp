// Writes the benchmark's skinned grid as a binary FBX file: fbxgen <out.fbx> [side = 1000] [version = 7400];
// or joints side by side under a root with a take: fbxgen --joints <out.fbx> <joints> <animated> <frames> [turned].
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
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: fbxgen <out.fbx> [side] [version] | fbxgen --joints <out.fbx> <joints> <animated> <frames> [turned]\n");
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
