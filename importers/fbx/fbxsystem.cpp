/*
 * Keeps one FbxManager for the process, made together with its IO settings at the first request
 * and handed out again after that. Shutdown destroys the manager and clears the global pointer, so
 * later use through that pointer needs an install or Init first.
 */
#include "importers/fbx/fbxsystem.h"

#include "importers/fbx/layer/fbximporter.h"
#include "platform/corert/dbg.h"

IFbxSystem* g_pFbxSystem = nullptr;

namespace
{
CFbxSystem s_FbxSystem;
}

int CFbxSystem::Init()
{
    g_pFbxSystem = this;
    return INIT_OK;
}

void CFbxSystem::Shutdown()
{
    if (m_pManager)
    {
        m_pManager->Destroy();
        m_pManager = nullptr;
    }
    g_pFbxSystem = nullptr;
}

FbxManager* CFbxSystem::GetFbxManager()
{
    if (m_pManager)
        return m_pManager;
    m_pManager = FbxManager::Create();
    if (!m_pManager)
        Error("Error! Cannot create FbxManager\n");
    // The manager owns the settings, so their pointer need not be kept here.
    if (!FbxIOSettings::Create(m_pManager, "IOSRoot"))
    {
        m_pManager->Destroy();
        m_pManager = nullptr;
        Error("Error! Cannot create FbxIOSettings\n");
    }
    return m_pManager;
}

void InstallFbxSystem()
{
    g_pFbxSystem = &s_FbxSystem;
}

void ShutdownFbxSystem()
{
    s_FbxSystem.Shutdown();
}
