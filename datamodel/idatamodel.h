// The data model interface: registry of elements, attributes, file ids, symbols and the undo switch.
#pragma once
#include <cstdint>

#include "datamodel/dmattributetypes.h"
#include "datamodel/idmserializers.h"
#include "foundation/utlbuckethash.h"
#include "foundation/uniqueid.h"
#include "platform/public/iappsystem.h"

class CDmElement;
class CDmAttribute;
class CDmFactoryRegistration;
class IDmClipboardOwner;
class KeyValues;
template <class T>
class CUtlVector;
class CUtlByteBuffer;
class CUtlCharConversion;

inline constexpr const char* DATAMODEL_INTERFACE_VERSION = "KDataModelVersion001";

class IDmElementFactory
{
public:
    // Null on failure.
    virtual CDmElement* Create(DmElementHandle_t handle, const char* pElementType, const char* pElementName,
                               DmFileId_t fileid, const DmUniqueId_t& id) = 0;
    virtual void Destroy(DmElementHandle_t hElement) = 0;

protected:
    ~IDmElementFactory() = default;
};

class IDmElementFactoryInternal : public IDmElementFactory
{
public:
    virtual void SetElementTypeSymbol(DmSymbol_t sym) = 0;
    virtual bool IsAbstract() const = 0;
    virtual DmSymbol_t GetElementTypeSymbol() const = 0;
    virtual DmSymbol_t GetParentElementTypeSymbol() const = 0;

protected:
    ~IDmElementFactoryInternal() = default;
};

// An undoable change. Records belong to the data model once handed to AddUndoElement.
class IUndoElement
{
public:
    virtual void Undo() = 0;
    virtual void Redo() = 0;
    virtual const char* GetUndoDesc() = 0;
    virtual const char* GetRedoDesc() = 0;
    virtual const char* GetDesc() const = 0;
    virtual void Release() = 0;
    virtual bool IsEndOfStream() const = 0;
    virtual void SetEndOfStream(bool bEndOfStream) = 0;
    virtual ~IUndoElement() = default;
};

// Told about the change bits collected while the outermost notification scope was open.
class IDmChangeListener
{
public:
    virtual void OnDataChanged(const char* pReason, int nNotifySource, int nNotifyFlags) = 0;

protected:
    ~IDmChangeListener() = default;
};

// One record of the undo list, newest first.
struct DmUndoRecordInfo
{
    bool m_bEndOfStream;
    const char* m_pDesc;
    const char* m_pUndoDesc;
    const char* m_pRedoDesc;
    // On a block's oldest record the block's size, else 1.
    int m_nRecordCount;
};

// Names the element type the keyvalues importers make for a key.
class IElementForKeyValueCallback
{
public:
    virtual const char* GetElementForKeyValue(const char* pszKeyName, int iNestingLevel) = 0;

protected:
    ~IElementForKeyValueCallback() = default;
};

// Hash of element handles keyed by object id, as the data model keeps it.
typedef CUtlBucketHash<DmElementHandle_t> DmElementIdHash_t;

class IDataModel : public IAppSystem
{
public:
    // Factories.
    virtual void AddElementFactory(CDmFactoryRegistration* pRegistration) = 0;
    virtual CDmFactoryRegistration* GetElementFactory(const char* pClassName) = 0;
    virtual void SetDefaultElementFactory(IDmElementFactory* pFactory) = 0;
    virtual int FirstFactory() const = 0;
    virtual int NextFactory(int index) const = 0;
    virtual bool IsValidFactory(int index) const = 0;
    virtual const char* GetFactoryName(int index) const = 0;

    // Elements.
    virtual DmElementHandle_t CreateElement(const char* pElementType, const char* pElementName,
                                            DmFileId_t fileid = DMFILEID_INVALID,
                                            const DmUniqueId_t* pObjectID = nullptr) = 0;
    virtual DmElementHandle_t CreateElement(DmSymbol_t typeSymbol, const char* pElementName,
                                            DmFileId_t fileid = DMFILEID_INVALID,
                                            const DmUniqueId_t* pObjectID = nullptr) = 0;
    virtual void DestroyElement(DmElementHandle_t hElement) = 0;
    virtual CDmElement* GetElement(DmElementHandle_t hElement) const = 0;
    virtual DmSymbol_t GetElementType(DmElementHandle_t hElement) const = 0;
    virtual const char* GetElementName(DmElementHandle_t hElement) const = 0;
    virtual const DmUniqueId_t& GetElementId(DmElementHandle_t hElement) const = 0;

    // Attribute type names.
    virtual const char* GetAttributeNameForType(int attType) const = 0;
    virtual DmAttributeTypeId_t GetAttributeTypeForName(const char* pName) const = 0;

    // Returns the flags as they were before the call.
    virtual int OnlyCreateUntypedElements(bool bEnable) = 0;

    // Symbols of the data model's name table.
    virtual DmSymbol_t GetSymbol(const char* pString) = 0;
    virtual const char* GetString(DmSymbol_t sym) const = 0;
    // Looks a string up without adding it; DM_INVALID_SYMBOL when absent.
    virtual DmSymbol_t FindSymbol(const char* pString) const = 0;

    virtual int GetMaxNumberOfElements() const = 0;
    virtual int GetElementsAllocatedSoFar() const = 0;
    virtual int GetAllocatedAttributeCount() const = 0;
    virtual int GetAllocatedElementCount() const = 0;
    // Bytes used by an element and everything it reaches in the mode, each element counted once.
    virtual int EstimateMemoryUsage(DmElementHandle_t hElement, DmTraversalMode_t mode) = 0;
    virtual DmElementHandle_t FirstAllocatedElement() const = 0;
    virtual DmElementHandle_t NextAllocatedElement(DmElementHandle_t hElement) const = 0;

    // Undo switch. Records handed over while nothing keeps them are released at once.
    virtual void SetUndoEnabled(bool bEnable) = 0;
    virtual bool IsUndoEnabled() const = 0;
    virtual bool IsUndoEnabledForElement(const CDmElement* pElement) const = 0;
    // True while Undo or Redo replays recorded edits.
    virtual bool IsUndoReplaying() const = 0;
    virtual void AddUndoElement(IUndoElement* pElement) = 0;
    virtual bool HasUndoData() const = 0;
    virtual bool UndoDataExists() const = 0;
    virtual bool HasRedoData() const = 0;
    // Blocks: the records added between the outermost push and its pop are one step. A block whose
    // non-zero chaining id equals the previous block's is merged into it.
    virtual void PushUndo(const char* pUndoDesc, const char* pRedoDesc, int nChainingId = 0) = 0;
    virtual void PopUndo() = 0;
    virtual void AbortUndoableOperation() = 0;
    virtual void WipeRedo() = 0;
    virtual const char* GetUndoDesc() = 0;
    virtual const char* GetRedoDesc() = 0;
    virtual void Undo() = 0;
    virtual void Redo() = 0;
    virtual void TraceUndo(bool bTrace) = 0;
    virtual void ClearUndo() = 0;
    virtual void GetUndoInfo(CUtlVector<DmUndoRecordInfo>& list) = 0;
    virtual uint16_t GetUndoDescInternal(const char* pContext) = 0;
    virtual uint16_t GetRedoDescInternal(const char* pContext) = 0;
    virtual const char* GetUndoString(uint16_t id) = 0;
    virtual void SetUndoDepth(int nDepth) = 0;

    // Change notification.
    virtual bool InstallNotificationCallback(IDmChangeListener* pListener) = 0;
    virtual void RemoveNotificationCallback(IDmChangeListener* pListener) = 0;
    virtual bool IsSuppressingNotify() const = 0;
    virtual void SetSuppressingNotify(bool bSuppress) = 0;
    virtual void PushNotificationScope(const char* pReason, int nNotifySource, int nNotifyFlags) = 0;
    virtual void PopNotificationScope(bool bAbort = false) = 0;

    // Clipboard.
    virtual void EmptyClipboard() = 0;
    virtual void SetClipboardData(CUtlVector<KeyValues*>& data, IDmClipboardOwner* pOwner = nullptr) = 0;
    virtual void AddToClipboardData(KeyValues* pData) = 0;
    virtual void GetClipboardData(CUtlVector<KeyValues*>& data) = 0;
    virtual bool HasClipboardData() const = 0;

    // Attributes by handle.
    virtual CDmAttribute* GetAttribute(const DmAttributeList_t* pAttributeList) const = 0;
    virtual CDmAttribute* GetAttribute(DmAttrHandle_t h) const = 0;
    virtual bool IsAttributeHandleValid(DmAttrHandle_t h) const = 0;

    // File ids.
    virtual int NumFileIds() const = 0;
    virtual DmFileId_t FindFileId(const char* pFileName) = 0;
    virtual DmFileId_t GetFileId(int i) const = 0;
    virtual DmFileId_t FindOrCreateFileId(const char* pFileName) = 0;
    virtual void RemoveFileId(DmFileId_t fileid) = 0;
    virtual const char* GetFileName(DmFileId_t fileid) const = 0;
    virtual void SetFileName(DmFileId_t fileid, const char* pFileName) = 0;
    virtual const char* GetFileFormat(DmFileId_t fileid) const = 0;
    virtual void SetFileFormat(DmFileId_t fileid, const char* pFormat) = 0;
    virtual DmElementHandle_t GetFileRoot(DmFileId_t fileid) const = 0;
    virtual void SetFileRoot(DmFileId_t fileid, DmElementHandle_t hRoot) = 0;
    virtual int32_t GetFileModificationTime(DmFileId_t fileid) const = 0;
    virtual int32_t GetCurrentTime() const = 0;
    // The file system's modification time of a file; 0 without a file system.
    virtual int64_t GetFileSystemTime(const char* pFileName, const char* pPathID = nullptr) const = 0;
    virtual bool IsFileLoaded(DmFileId_t fileid) const = 0;
    virtual void MarkFileLoaded(DmFileId_t fileid) = 0;
    virtual void UnloadFile(DmFileId_t fileid) = 0;
    virtual int NumElementsInFile(DmFileId_t fileid) const = 0;
    virtual void KeepElementAlive(DmElementHandle_t hElement) = 0;

    virtual void MarkHandleInvalid(DmElementHandle_t hElement) = 0;
    virtual void MarkHandleValid(DmElementHandle_t hElement) = 0;
    virtual DmElementHandle_t FindElement(const DmUniqueId_t& id) const = 0;
    virtual void CopyElementIdHash(DmElementIdHash_t& out) const = 0;

    virtual DmAttributeList_t* FirstAttributeReferencingElement(DmElementHandle_t hElement) = 0;
    virtual DmAttributeList_t* NextAttributeReferencingElement(DmAttributeList_t* pAttributeList) = 0;

    virtual bool HasElementFactory(const char* pClassName) const = 0;

    // Encodings, formats and updaters (registered by name; the lists keep registration order).
    virtual void AddSerializer(IDmSerializer* pSerializer) = 0;
    virtual void AddLegacyUpdater(IDmLegacyUpdater* pUpdater) = 0;
    virtual void AddFormatUpdater(IDmFormatUpdater* pUpdater) = 0;
    virtual const char* GetFormatExtension(const char* pFormatName) = 0;
    virtual const char* GetFormatDescription(const char* pFormatName) = 0;
    virtual int GetFormatCount() const = 0;
    // Null for an index outside the list.
    virtual const char* GetFormatName(int i) const = 0;
    virtual const char* GetDefaultEncoding(const char* pFormatName) = 0;
    virtual int GetEncodingCount() const = 0;
    // Null for an index outside the list.
    virtual const char* GetEncodingName(int i) const = 0;
    virtual bool IsEncodingBinary(const char* pEncodingName) const = 0;
    virtual bool DoesEncodingStoreVersionInFile(const char* pEncodingName) const = 0;
    virtual void SetSerializationDelimiter(CUtlCharConversion* pConv) = 0;
    virtual void SetSerializationArrayDelimiter(const char* pDelimiter) = 0;
    virtual IDmSerializer* FindSerializer(const char* pEncodingName) const = 0;
    virtual IDmLegacyUpdater* FindLegacyUpdater(const char* pLegacyFormatName) const = 0;
    virtual IDmFormatUpdater* FindFormatUpdater(const char* pFormatName) const = 0;

    // Save and load.
    virtual bool IsUnserializing() const = 0;
    virtual bool Serialize(CUtlByteBuffer& outBuf, const char* pEncodingName, const char* pFormatName,
                           DmElementHandle_t hRoot) = 0;
    virtual bool Unserialize(CUtlByteBuffer& buf, const char* pEncodingName, const char* pSourceFormatName,
                             const char* pFormatHint, const char* pFileName, DmIdConflictMode_t idConflictResolution,
                             DmElementHandle_t& hRoot) = 0;
    virtual bool UpdateUnserializedElements(const char* pSourceFormatName, int nSourceFormatVersion,
                                            DmFileId_t fileid, DmIdConflictMode_t idConflictResolution,
                                            CDmElement** ppRoot) = 0;
    virtual bool SaveToFile(const char* pFileName, const char* pPathID, const char* pEncodingName,
                            const char* pFormatName, CDmElement* pRoot) = 0;
    virtual DmFileId_t RestoreFromFile(const char* pFileName, const char* pPathID, const char* pEncodingHint,
                                       CDmElement** ppRoot, DmIdConflictMode_t idConflictResolution = CR_DELETE_NEW,
                                       DmFileHeader_t* pHeaderOut = nullptr) = 0;

    virtual void SetKeyValuesElementCallback(IElementForKeyValueCallback* pCallbackInterface) = 0;
    virtual const char* GetKeyValuesElementName(const char* pszKeyName, int iNestingLevel) = 0;
    // Prints a table of element memory by element type to the console.
    virtual void DisplayMemoryStats() = 0;

protected:
    ~IDataModel() = default;
};

extern IDataModel* g_pDataModel;

// Switches undo off for a scope and restores the previous state once.
class CUndoSuspendGuard
{
public:
    CUndoSuspendGuard() : m_bOldValue(g_pDataModel->IsUndoEnabled()), m_bReleased(false)
    {
        g_pDataModel->SetUndoEnabled(false);
    }
    ~CUndoSuspendGuard() { Release(); }
    void Release()
    {
        if (m_bReleased)
            return;
        m_bReleased = true;
        g_pDataModel->SetUndoEnabled(m_bOldValue);
    }
    CUndoSuspendGuard(const CUndoSuspendGuard&) = delete;
    CUndoSuspendGuard& operator=(const CUndoSuspendGuard&) = delete;

private:
    bool m_bOldValue;
    bool m_bReleased;
};
