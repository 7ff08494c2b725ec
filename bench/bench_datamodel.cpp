// Element registry costs: create elements with four scalar attributes, find them by handle and by
// id, destroy them. Rates are per element. Creation is measured in the same run against the same
// records as plain objects: a name, the four values and an object id each, held by a std::vector and
// found by id through a std::unordered_map.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/benchratio.h"
#include "datamodel/datamodel.h"
#include "datamodel/dmelement.h"
#include "foundation/uniqueid.h"

namespace
{

constexpr int kElements = 1000000;

// Appends to handles without clearing it, so a caller that reuses the vector must empty it first.
// With pIds set, ids[i] belongs to handles[i]; null skips the ids.
void CreateElements(CUtlVector<DmElementHandle_t>& handles, CUtlVector<DmUniqueId_t>* pIds)
{
    CDmFactoryRegistration::InstallFactories();
    // Nothing here turns undo back on, so the later destruction runs without it too.
    g_pDataModel->SetUndoEnabled(false);
    // Keeps the handle list's own growth out of the creation time. The id list is not reserved, as
    // it is requested just by BM_FindById, outside its timed loop.
    handles.EnsureCapacity(kElements);
    for (int i = 0; i < kElements; ++i)
    {
        const DmElementHandle_t h = g_pDataModel->CreateElement("DmElement", "element");
        CDmElement* pElement = g_pDataModel->GetElement(h);
        pElement->AddAttribute("count", AT_INT)->SetValue(i);
        pElement->AddAttribute("weight", AT_FLOAT)->SetValue(0.5f * float(i));
        pElement->AddAttribute("visible", AT_BOOL)->SetValue(true);
        pElement->AddAttribute("position", AT_VECTOR3)->SetValue(Vector(1, 2, 3));
        handles.AddToTail(h);
        if (pIds)
            pIds->AddToTail(pElement->GetId());
    }
}

// Leaves the now stale handles in the vector; emptying it is the caller's job.
void DestroyElements(const CUtlVector<DmElementHandle_t>& handles)
{
    for (int i = 0; i < handles.Count(); ++i)
        g_pDataModel->DestroyElement(handles[i]);
}

struct PlainElement
{
    std::string m_Name;
    int m_nCount;
    float m_flWeight;
    bool m_bVisible;
    Vector m_Position;
    DmUniqueId_t m_Id;
};

// Takes the first sizeof(size_t) bytes of the id as the hash, so m_Value must be at least that
// long and ids should differ in those bytes to spread over the buckets. The memcpy avoids reading
// the id through a pointer of another type.
struct IdHash
{
    size_t operator()(const DmUniqueId_t& id) const
    {
        size_t n;
        memcpy(&n, id.m_Value, sizeof(n));
        return n;
    }
};

struct IdEqual
{
    bool operator()(const DmUniqueId_t& a, const DmUniqueId_t& b) const { return IsObjectIdEqual(a, b); }
};

// The objects and the map are freed on return, so the reference needs no cleanup of its own, and
// its run includes that freeing.
void CreatePlainElements()
{
    std::vector<std::unique_ptr<PlainElement>> elements;
    std::unordered_map<DmUniqueId_t, int, IdHash, IdEqual> byId;
    // The vector is sized up front like the handles, while the map still rehashes as it grows.
    elements.reserve(kElements);
    for (int i = 0; i < kElements; ++i)
    {
        auto p = std::make_unique<PlainElement>();
        p->m_Name = "element";
        p->m_nCount = i;
        p->m_flWeight = 0.5f * float(i);
        p->m_bVisible = true;
        p->m_Position = Vector(1, 2, 3);
        CreateObjectId(&p->m_Id);
        byId.emplace(p->m_Id, i);
        elements.push_back(std::move(p));
    }
    benchmark::DoNotOptimize(elements.data());
}

void BM_CreateElement(benchmark::State& state)
{
    CUtlVector<DmElementHandle_t> handles;
    // The last callback destroys the elements and purges the handles; without the purge, the next
    // of the three iterations would append a second million behind stale handles.
    MeasureAgainstReference(
        state, "plain", [&] { CreateElements(handles, nullptr); }, CreatePlainElements,
        [&] {
            DestroyElements(handles);
            handles.Purge();
        });
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_CreateElement)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FindByHandle(benchmark::State& state)
{
    CUtlVector<DmElementHandle_t> handles;
    // Setup before the loop and destruction after it are outside the measured time. Destroying the
    // elements keeps them from piling up in the global data model for later benchmarks.
    CreateElements(handles, nullptr);
    for (auto _ : state)
    {
        for (int i = 0; i < handles.Count(); ++i)
            benchmark::DoNotOptimize(g_pDataModel->GetElement(handles[i]));
    }
    state.SetItemsProcessed(state.iterations() * kElements);
    DestroyElements(handles);
}
BENCHMARK(BM_FindByHandle)->Unit(benchmark::kMillisecond);

void BM_FindById(benchmark::State& state)
{
    CUtlVector<DmElementHandle_t> handles;
    CUtlVector<DmUniqueId_t> ids;
    CreateElements(handles, &ids);
    for (auto _ : state)
    {
        for (int i = 0; i < ids.Count(); ++i)
            benchmark::DoNotOptimize(g_pDataModel->FindElement(ids[i]));
    }
    state.SetItemsProcessed(state.iterations() * kElements);
    DestroyElements(handles);
}
BENCHMARK(BM_FindById)->Unit(benchmark::kMillisecond);

void BM_DestroyElement(benchmark::State& state)
{
    // Each iteration needs a fresh million elements, built with the clock stopped. The vector is
    // local to the loop body, so it starts empty and its release falls in the timed part.
    for (auto _ : state)
    {
        state.PauseTiming();
        CUtlVector<DmElementHandle_t> handles;
        CreateElements(handles, nullptr);
        state.ResumeTiming();
        DestroyElements(handles);
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
// One iteration, because the untimed rebuild would otherwise be repeated for each round.
BENCHMARK(BM_DestroyElement)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
