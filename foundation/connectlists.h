// The library's well-known interface globals and the lists that fill them from factories.
// Each connect asks the factories in order and fills only globals that are still null;
// each disconnect sets its globals back to null.
#pragma once
#include "platform/public/iappsystem.h"

#define SP_EXPORT __attribute__((visibility("default")))

class ICvar;
class IProcessUtils;
class IPhysics2;
class IPhysics2Core;
class IVaultFileSystem;
class IShadeKit;
class IInputSystem;
class INetworkSystem;
class IShadeKitHardwareConfig;
class IDebugTextureInfo;
class IAllocTracker;
class IColorCorrectionSystem;
class IP4;
class IPXOLib;
class IQueuedLoader;
class IResourceAccessControl;
class IPrecacheSystem;
class IMatchFramework;
class IStudioRender;
class IKGui;
class IKGuiInput;
class IKGuiPanel;
class IKGuiSurface;
class IKGuiScheme;
class IKGuiSystem;
class IKGuiLocalize;
class IShadeKitSurface;
class IDataCache;
class IPXOCache;
class IAvi;
class IBik;
class IQuickTime;
class IPhysicsCollision;
class ISoundEmitterSystem;

// Layer 1.
extern SP_EXPORT ICvar* g_pCVar;  // "KEngineCvar007"
extern SP_EXPORT ICvar* cvar;     // the same object
extern IProcessUtils* g_pProcessUtils;  // "KProcessUtils001"
extern IPhysics2* g_pPhysics2;          // "Physics2 Interface v0.5"
extern IPhysics2Core* g_pPhysics2Core;  // what g_pPhysics2->GetCore() answered

// Layer 2.
extern IVaultFileSystem* g_pFullFileSystem;                // "KFileSystem018"
extern IShadeKit* g_pShadeKit;                             // "KShadeKit080"
extern IShadeKit* materials;                               // the same object
extern IInputSystem* g_pInputSystem;                       // "InputSystemVersion001"
extern INetworkSystem* g_pNetworkSystem;                   // "NetworkSystemVersion001"
extern IShadeKitHardwareConfig* g_pShadeKitHardwareConfig;  // "ShadeKitHardwareConfig013"
extern IDebugTextureInfo* g_pDebugTextureInfo;             // "DebugTextureInfo001"
extern IAllocTracker* g_pAllocTracker;                     // "KBAllocTracker001"
extern IColorCorrectionSystem* g_pColorCorrectionSystem;   // "COLORCORRECTION_VERSION_1"
extern IP4* p4;                                            // "KP4002"
extern IPXOLib* g_pPXOLib;                                 // "KPXOLIB001"
extern IQueuedLoader* g_pQueuedLoader;                     // "QueuedLoaderVersion001"
extern IResourceAccessControl* g_pResourceAccessControl;   // "KResourceAccessControl001"
extern IPrecacheSystem* g_pPrecacheSystem;                 // "KPrecacheSystem001"
extern IMatchFramework* g_pMatchFramework;                 // "MATCHFRAMEWORK_001"

// Layer 3.
extern IStudioRender* g_pStudioRender;            // "KStudioRender026"
extern IStudioRender* studiorender;               // the same object
extern IKGui* g_pKGui;                            // "KGUI_ikgui008"
extern IKGuiInput* g_pKGuiInput;                  // "KGUI_Input005"
extern IKGuiPanel* g_pKGuiPanel;                  // "KGUI_Panel009"
extern IKGuiSurface* g_pKGuiSurface;              // "KGUI_Surface031"
extern IKGuiScheme* g_pKGuiScheme;                // "KGUI_Scheme010"
extern IKGuiSystem* g_pKGuiSystem;                // "KGUI_System010"
extern IKGuiLocalize* g_pKGuiLocalize;            // "KGUI_Localize005"
extern IShadeKitSurface* g_pShadeKitSurface;      // "ShadeKitSurface006"
extern IDataCache* g_pDataCache;                  // "KDataCache003"
extern IPXOCache* g_pPXOCache;                    // "PXOCache004"
extern IPXOCache* pxocache;                       // the same object
extern IAvi* g_pAvi;                              // "KAvi001"
extern IBik* g_pBik;                              // "KBik001"
extern IQuickTime* g_pQuickTime;                  // "IQuickTime001"
extern IPhysicsCollision* g_pPhysicsCollision;    // "KPhysicsCollision007"
extern ISoundEmitterSystem* g_pSoundEmitterSystem;  // "KSoundEmitter003"

// Layer 1 connects once per process; later calls return at once until it is disconnected.
void ConnectLayer1Interfaces(CreateInterfaceFn* pFactoryList, int nFactoryCount);
void DisconnectLayer1Interfaces();
void ConnectLayer2Interfaces(CreateInterfaceFn* pFactoryList, int nFactoryCount);
void DisconnectLayer2Interfaces();
void ConnectLayer3Interfaces(CreateInterfaceFn* pFactoryList, int nFactoryCount);
void DisconnectLayer3Interfaces();
