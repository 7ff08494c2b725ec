// Element registry costs: create elements with four scalar attributes, find them by handle and by
// id, destroy them. Rates are per element.
#include <benchmark/benchmark.h>

#include "datamodel/datamodel.h"
#include "datamodel/dmelement.h"

namespace
{

constexpr int kElements = 1000000;

void CreateElements(CUtlVector<DmElementHandle_t>& handles, CUtlVector<DmUniqueId_t>* pIds)
{
    CDmFactoryRegistration::InstallFactories();
    g_pDataModel->SetUndoEnabled(false);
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

void DestroyElements(const CUtlVector<DmElementHandle_t>& handles)
{
    for (int i = 0; i < handles.Count(); ++i)
        g_pDataModel->DestroyElement(handles[i]);
}

void BM_CreateElement(benchmark::State& state)
{
    for (auto _ : state)
    {
        CUtlVector<DmElementHandle_t> handles;
        CreateElements(handles, nullptr);
        state.PauseTiming();
        DestroyElements(handles);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_CreateElement)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FindByHandle(benchmark::State& state)
{
    CUtlVector<DmElementHandle_t> handles;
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
BENCHMARK(BM_DestroyElement)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
