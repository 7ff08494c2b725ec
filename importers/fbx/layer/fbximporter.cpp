/*
 * Runs imports through the back end that the manager took when it was created. Initialize has that
 * back end open the path and record the file's version, time mode and frame rate; Import then
 * fills a scene from the same path and fails unless Initialize succeeded before. Settings and
 * importers register with the manager along with a delete function, so they die with it unless
 * their own Destroy takes them off its list first. Error id and text stay in the importer's status
 * for the caller.
 */
#include "importers/fbx/layer/fbximporter.h"

#include "importers/fbx/layer/fbxrecordbackend.h"

#include <cstring>

namespace
{
IFbxBackEnd* g_pBackEnd = nullptr;
}

void FbxLayer_SetBackEnd(IFbxBackEnd* pBackEnd)
{
    g_pBackEnd = pBackEnd;
}

FbxManager* FbxManager::Create()
{
    // The choice is fixed in the new manager: a later FbxLayer_SetBackEnd leaves managers that
    // already exist on their old back end.
    IFbxBackEnd* pBackEnd = g_pBackEnd ? g_pBackEnd : FbxLayer_GetRecordBackEnd();
    if (!pBackEnd->CanCreate(EFbxLayerObject::Manager))
        return nullptr;
    return new FbxManager(pBackEnd);
}

FbxManager::~FbxManager()
{
    // Newest first: an importer may refer to IO settings made before it.
    while (!m_Owned.IsEmpty())
    {
        // Copied, because Remove takes the entry out of the list before its delete function is
        // called.
        const Owned owned = m_Owned.Tail();
        m_Owned.Remove(m_Owned.Count() - 1);
        owned.m_pDelete(owned.m_pObject);
    }
}

void FbxManager::Destroy()
{
    delete this;
}

void FbxManager::GetFileFormatVersion(int& major, int& minor, int& revision)
{
    major = 7;
    minor = 5;
    revision = 0;
}

const char* FbxManager::GetVersion(bool) const
{
    return m_pBackEnd->GetVersionText();
}

void FbxManager::Own(void* pObject, void (*pDelete)(void*))
{
    m_Owned.AddToTail(Owned{pObject, pDelete});
}

void FbxManager::Disown(void* pObject)
{
    // A pointer that is not in the list is ignored.
    for (int i = m_Owned.Count() - 1; i >= 0; --i)
    {
        if (m_Owned[i].m_pObject == pObject)
        {
            m_Owned.Remove(i);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------

FbxIOSettings* FbxIOSettings::Create(FbxManager* pManager, const char* pName)
{
    if (!pManager || !pManager->GetBackEnd()->CanCreate(EFbxLayerObject::IOSettings))
        return nullptr;
    FbxIOSettings* p = new FbxIOSettings;
    p->m_pManager = pManager;
    p->m_Name.Set(pName ? pName : "");
    // The lambda gives the void pointer its type back, so that the matching destructor runs.
    pManager->Own(p, [](void* q) { delete static_cast<FbxIOSettings*>(q); });
    return p;
}

void FbxIOSettings::Destroy()
{
    // Taken off the list first, or the manager would delete the object a second time at its own
    // end.
    m_pManager->Disown(this);
    delete this;
}

void FbxIOSettings::SetBoolProp(const char* pPath, bool bValue)
{
    if (!pPath)
        return;
    for (Prop& p : m_Props)
    {
        if (!std::strcmp(p.m_Path.Get(), pPath))
        {
            p.m_bValue = bValue;
            return;
        }
    }
    const int i = m_Props.AddToTail();
    m_Props[i].m_Path.Set(pPath);
    m_Props[i].m_bValue = bValue;
}

bool FbxIOSettings::GetBoolProp(const char* pPath, bool bDefault) const
{
    for (const Prop& p : m_Props)
        if (pPath && !std::strcmp(p.m_Path.Get(), pPath))
            return p.m_bValue;
    // Reached for a path that was not set, and for a null path.
    return bDefault;
}

// ---------------------------------------------------------------------------------------------

FbxImporter* FbxImporter::Create(FbxManager* pManager, const char* pName)
{
    if (!pManager || !pManager->GetBackEnd()->CanCreate(EFbxLayerObject::Importer))
        return nullptr;
    FbxImporter* p = new FbxImporter;
    p->m_pManager = pManager;
    p->m_Name.Set(pName ? pName : "");
    pManager->Own(p, [](void* q) { delete static_cast<FbxImporter*>(q); });
    return p;
}

void FbxImporter::Destroy()
{
    m_pManager->Disown(this);
    delete this;
}

bool FbxImporter::Initialize(const char* pPath, int, FbxIOSettings* pSettings)
{
    // Results of an earlier file are dropped first, so a failed Initialize leaves the importer
    // uninitialized even if it had a file open before.
    m_Status = FbxImportStatus();
    m_Info = FbxFileInfo();
    m_bInitialized = false;
    m_pSettings = pSettings;
    if (!pPath || !*pPath)
    {
        m_Status.Fail(eFbxErrorFileNotOpened, "No file name given");
        return false;
    }
    m_Path.Set(pPath);
    if (!m_pManager->GetBackEnd()->Open(pPath, m_Info, m_Status))
    {
        // A back end may return false without setting an error id; the caller still gets one.
        if (m_Status.m_nErrorId == eFbxErrorNone)
            m_Status.Fail(eFbxErrorFileNotOpened, "File could not be opened");
        return false;
    }
    m_bInitialized = true;
    return true;
}

void FbxImporter::GetFileVersion(int& major, int& minor, int& revision) const
{
    const int v = m_Info.m_nVersion;
    // 7400 gives 7, 4 and 0; 7750 gives 7, 7 and 50, as the revision takes the last two digits.
    major = v / 1000;
    minor = v % 1000 / 100;
    revision = v % 100;
}

bool FbxImporter::Import(FbxScene* pScene, bool)
{
    if (!m_bInitialized || !pScene)
    {
        m_Status.Fail(eFbxErrorNotInitialized, "The importer was not initialized");
        return false;
    }
    m_Status = FbxImportStatus();
    FbxImportOptions options;
    // Without settings the options keep their default and geometry is read.
    if (m_pSettings)
        options.m_bGeometry = m_pSettings->GetBoolProp(kFbxImportGeometrySwitch, true);
    if (!m_pManager->GetBackEnd()->Import(m_Path.Get(), m_Info, options, *pScene, m_Status))
    {
        if (m_Status.m_nErrorId == eFbxErrorNone)
            m_Status.Fail(eFbxErrorFileCorrupted, "The file could not be imported");
        return false;
    }
    // Taken after the back end's Import, which gets m_Info by reference and may still change it.
    pScene->SetCustomFrameRate(m_Info.m_CustomFrameRate);
    // With a mode other than custom, FbxTime's global mode is left alone here.
    if (m_Info.m_nTimeMode == FbxTime::eCustom)
        FbxTime::SetGlobalTimeMode(FbxTime::eCustom, m_Info.m_CustomFrameRate);
    return true;
}

bool FbxImporter::GetFrameRate(FbxTime::EMode& mode) const
{
    // The default mode and numbers outside the enum count as not given; the caller's mode then
    // stays unchanged.
    if (!m_bInitialized || m_Info.m_nTimeMode <= FbxTime::eDefaultMode || m_Info.m_nTimeMode >= FbxTime::eModesCount)
        return false;
    mode = FbxTime::EMode(m_Info.m_nTimeMode);
    return true;
}
