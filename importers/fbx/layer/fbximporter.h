// Manager, IO settings and importer of the FBX layer, and the back-end interface behind them.
// The production back end reads the file's records itself; tests install the in-memory back end
// (or the Assimp peer) with FbxLayer_SetBackEnd before creating a manager.
#pragma once
#include "foundation/utlstring.h"
#include "foundation/utlvector.h"
#include "importers/fbx/layer/fbxscene.h"

// Error ids of the importer.
enum EFbxImportError
{
    eFbxErrorNone = 0,
    eFbxErrorFileVersionNotSupportedAnymore = 1, // older than the layer reads
    eFbxErrorFileVersionNotSupportedYet = 2,     // newer than the layer reads
    eFbxErrorFileNotOpened = 3,
    eFbxErrorFileCorrupted = 4,
    eFbxErrorUnknownFormat = 5,
    eFbxErrorNotInitialized = 6,
    eFbxErrorPasswordRequired = 9,
};

// Objects whose creation a back end may refuse.
enum class EFbxLayerObject
{
    Manager,
    IOSettings,
    Importer,
    Scene
};

// What opening a file tells before the import.
struct FbxFileInfo
{
    int m_nVersion = 0; // 7400 for 7.4.0
    bool m_bIsFBX = false;
    bool m_bBinary = false;
    // TimeMode of the file, -1 when the file gives none.
    int m_nTimeMode = -1;
    double m_CustomFrameRate = 0.0;
};

// What an import reads. FbxImporter takes it from the IO settings given to Initialize.
struct FbxImportOptions
{
    // Meshes with their layer elements, skins and blend shapes; without them a mesh node keeps an
    // empty mesh, for callers that use only the node tree.
    bool m_bGeometry = true;
};
// The IO-settings switch of FbxImportOptions::m_bGeometry; on unless set off.
inline constexpr char kFbxImportGeometrySwitch[] = "Import|AdvOptGrp|FileFormat|Fbx|Geometry";

struct FbxImportStatus
{
    int m_nErrorId = eFbxErrorNone;
    CUtlString m_ErrorText;
    // What the import had to derive because the file did not say it directly.
    CUtlVector<CUtlString> m_Notes;

    void Fail(int id, const char* pText)
    {
        m_nErrorId = id;
        m_ErrorText.Set(pText);
    }
};

class IFbxBackEnd
{
public:
    virtual ~IFbxBackEnd() = default;
    virtual const char* GetVersionText() const = 0;
    virtual bool CanCreate(EFbxLayerObject) { return true; }
    // Opens a file: its version and kind; false with an error id and text when it cannot be read.
    virtual bool Open(const char* pPath, FbxFileInfo& info, FbxImportStatus& status) = 0;
    // Fills an empty scene from the file; false with an error id and text on failure.
    virtual bool Import(const char* pPath, FbxFileInfo& info, const FbxImportOptions& options, FbxScene& scene,
                        FbxImportStatus& status) = 0;
};

// The back end the next FbxManager::Create uses; null restores the layer's own reader of FBX
// files. Not owned.
void FbxLayer_SetBackEnd(IFbxBackEnd* pBackEnd);

class FbxManager
{
public:
    // Null when the back end refuses.
    static FbxManager* Create();
    // Destroys the manager and every object still made in it.
    void Destroy();

    // The newest file format the layer reads.
    static void GetFileFormatVersion(int& major, int& minor, int& revision);
    const char* GetVersion(bool bFull = true) const;

    IFbxBackEnd* GetBackEnd() const { return m_pBackEnd; }
    // Objects made in the manager are destroyed with it unless destroyed before.
    void Own(void* pObject, void (*pDelete)(void*));
    void Disown(void* pObject);

private:
    explicit FbxManager(IFbxBackEnd* pBackEnd) : m_pBackEnd(pBackEnd) {}
    ~FbxManager();

    struct Owned
    {
        void* m_pObject;
        void (*m_pDelete)(void*);
    };
    IFbxBackEnd* m_pBackEnd;
    CUtlVector<Owned> m_Owned;
};

class FbxIOSettings
{
public:
    static FbxIOSettings* Create(FbxManager* pManager, const char* pName);
    void Destroy();
    const char* GetName() const { return m_Name.Get(); }
    void SetBoolProp(const char* pPath, bool bValue);
    bool GetBoolProp(const char* pPath, bool bDefault) const;

private:
    FbxIOSettings() = default;
    struct Prop
    {
        CUtlString m_Path;
        bool m_bValue;
    };
    FbxManager* m_pManager = nullptr;
    CUtlString m_Name;
    CUtlVector<Prop> m_Props;
};

class FbxIOBase
{
public:
    int GetLastErrorID() const { return m_Status.m_nErrorId; }
    const char* GetLastErrorString() const { return m_Status.m_ErrorText.Get(); }

protected:
    FbxImportStatus m_Status;
};

class FbxImporter : public FbxIOBase
{
public:
    static FbxImporter* Create(FbxManager* pManager, const char* pName);
    void Destroy();

    void ParseForGlobalSettings(bool bState) { m_bParseGlobalSettings = bState; }
    // fileFormat -1 lets the file's content decide.
    bool Initialize(const char* pPath, int fileFormat = -1, FbxIOSettings* pSettings = nullptr);
    void GetFileVersion(int& major, int& minor, int& revision) const;
    bool IsFBX() const { return m_bInitialized && m_Info.m_bIsFBX; }
    bool Import(FbxScene* pScene, bool bNonBlocking = false);
    // The file's time mode, when it gives one.
    bool GetFrameRate(FbxTime::EMode& mode) const;
    FbxIOSettings* GetIOSettings() const { return m_pSettings; }
    // What the last import derived instead of reading it from the file.
    const CUtlVector<CUtlString>& GetDerivationNotes() const { return m_Status.m_Notes; }

private:
    FbxImporter() = default;
    FbxManager* m_pManager = nullptr;
    CUtlString m_Name;
    CUtlString m_Path;
    FbxIOSettings* m_pSettings = nullptr;
    FbxFileInfo m_Info;
    bool m_bInitialized = false;
    bool m_bParseGlobalSettings = false;
};
