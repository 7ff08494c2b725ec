// Reads arbitrary bytes as an FBX file, as they are (ASCII, or binary with its own header) and
// behind a binary header: the record scan with every property, array and geometry it found, and the
// layer's object-graph reader into a scene whose nodes are then evaluated at rest and in the take.
#include <cstdint>
#include <cstring>
#include <vector>

#include "importers/fbx/layer/fbxrecordbackend.h"
#include "tests/importers/fbx/assimppeer/fbxobjectscan.h"

namespace
{
void ReadEverything(const uint8_t* data, size_t size)
{
    CFbxRecordScan scan;
    if (!scan.Scan(data, size))
        return;
    const CFbxRecordTree& tree = scan.Tree();
    CUtlVector<double> doubles;
    CUtlVector<int> ints;
    CUtlVector<int64_t> longs;
    for (int rec = 0; rec < tree.RecordCount(); ++rec)
    {
        FbxScanValue v;
        for (int i = 0; i < 8 && tree.GetProp(rec, i, v); ++i)
        {
            v.AsInt();
            v.AsDouble();
        }
        tree.ReadArray(rec, doubles);
        tree.ReadArray(rec, ints);
        tree.ReadArray(rec, longs);
    }
    for (int g = 0; g < scan.m_Geometries.Count(); ++g)
        scan.LoadGeometry(g);
    for (int m : scan.m_ModelOrder)
        if (m < 0 || m >= scan.m_Models.Count())
            __builtin_trap();
}

void ReadScene(const uint8_t* data, size_t size)
{
    static FbxManager* s_pManager = FbxManager::Create();
    FbxScene* pScene = FbxScene::Create(s_pManager, "");
    FbxFileInfo info;
    FbxImportStatus status;
    if (FbxImportFromMemory(data, size, info, *pScene, status))
    {
        FbxAnimStack* pStack = pScene->GetSrcObject<FbxAnimStack>(0);
        pScene->GetEvaluator()->SetContext(pStack);
        const FbxTime times[] = {FBXSDK_TIME_INFINITE, pStack ? pStack->GetLocalTimeSpan().GetStart() : FbxTime(0),
                                 FbxTime(FbxTime::kTicksPerSecond / 3)};
        for (const FbxTime& t : times)
            for (int i = 0; i < pScene->GetNodeCount(); ++i)
                pScene->GetNode(i)->EvaluateGlobalTransform(t);
    }
    pScene->Destroy();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadEverything(data, size);
    ReadScene(data, size);
    // Behind a binary header, so mutations land in the record walk; the first byte picks the
    // header width.
    if (size > 0)
    {
        std::vector<uint8_t> binary(27);
        std::memcpy(binary.data(), "Kaydara FBX Binary  \0\x1a\0", 23);
        const uint32_t version = (data[0] & 1) ? 7500 : 7400;
        std::memcpy(binary.data() + 23, &version, 4);
        binary.insert(binary.end(), data + 1, data + size);
        ReadEverything(binary.data(), binary.size());
        ReadScene(binary.data(), binary.size());
    }
    return 0;
}
