// Scans arbitrary bytes as an FBX file, as they are and behind a binary header, then reads every
// property, array and geometry the scan found.
#include <cstdint>
#include <cstring>
#include <vector>

#include "importers/fbx/layer/fbxrecordscan.h"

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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadEverything(data, size);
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
    }
    return 0;
}
