// Shared set-up of the upgrade-step tests: the data model in untyped mode with every format and
// legacy updater registered, and small builders for element trees.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "datamodel/datamodel.h"
#include "serializers/updaters/dmupdatesteps.h"
#include "serializers/updaters/dmupdatewalker.h"
#include "tests/logcapture.h"
#include "tests/serializers/treedump.h"

class UpdaterTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    CDmElement* E(const char* pType, const char* pName, DmFileId_t fileid);
    CDmElement* E(const char* pType, const char* pName) { return E(pType, pName, m_File); }
    // An element array of the entries; null entries hold the invalid handle.
    static void Arr(CDmElement* pOwner, const char* pName, std::initializer_list<const CDmElement*> entries);
    static void Ref(CDmElement* pOwner, const char* pName, const CDmElement* pTarget)
    {
        SetElementValue(pOwner, pName, pTarget);
    }
    template <class T>
    static void Set(CDmElement* pOwner, const char* pName, const T& value)
    {
        SetTypedValue<T>(pOwner, pName, value);
    }
    template <class T>
    static void SetArray(CDmElement* pOwner, const char* pName, std::initializer_list<T> values)
    {
        CDmArrayRef<T> array(FindOrAddTyped(pOwner, pName, CDmAttributeInfo<CUtlVector<T>>::ATTRIBUTE_TYPE));
        for (const T& v : values)
            array.AddToTail(v);
    }
    template <class T>
    static std::vector<T> GetArray(const CDmElement* pOwner, const char* pName)
    {
        CDmArrayConstRef<T> array(pOwner->FindAttribute(pName));
        return std::vector<T>(array.Count() ? array.Base() : nullptr, array.Count() ? array.Base() + array.Count() : nullptr);
    }
    // The walker over the tree with every mark cleared first, as a format's update runs it.
    static bool Run(DmElementUpdateFn_t pfnStep, CDmElement* pRoot);
    DmFileId_t NewFile(const char* pName);

    DmFileId_t m_File = DMFILEID_INVALID;
};
