// Writes the benchmark's skinned grid as a binary FBX file: fbxgen <out.fbx> [side = 1000] [version = 7400].
#include <cstdio>
#include <cstdlib>

#include "bench/fbxgen.h"

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: fbxgen <out.fbx> [side] [version]\n");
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
