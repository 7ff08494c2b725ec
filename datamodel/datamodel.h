// The data model: registry of elements and attributes by handle, element ids, file ids, reference
// records of elements that are not in memory, and the name-symbol table.
#pragma once
#include <atomic>
#include <cstdint>

#include "datamodel/clipboard.h"
#include "datamodel/dmelement.h"
#include "datamodel/idatamodel.h"
#include "datamodel/idmserializerservices.h"
#include "datamodel/undomanager.h"
#include "foundation/utlbuckethash.h"
#include "foundation/utlhandletable.h"
#include "foundation/utlnametable.h"
#include "foundation/utlvector.h"
#include "platform/corert/memalloc.h"

// Reference record of an element that is not in memory, kept under its id so its handle stays stable.
struct DmUnloadedElement_t
{
    DmUniqueId_t m_Id;
    DmElementRefRecord_t m_Ref;
};

struct DmFileRecord_t
{
    DmSymbol_t m_Name = DM_INVALID_SYMBOL;
    DmSymbol_t m_Format = DM_INVALID_SYMBOL;
    CDmStrongElementHandle m_hRoot;
    bool m_bLoaded = true;
    int m_nElements = 0;
    int32_t m_nModificationTime = 0;
};

// The list of attributes that refer to an element, wherever its record lies. Overflow nodes come
// from the "DmAttributeList_t pool". A long list has a side index from attribute handle to its nodes,
// so that removal takes constant time whatever the order; the record holds its slot number.
void AddReferenceToRecord(DmElementRefRecord_t& ref, DmAttrHandle_t hAttribute);
void RemoveReferenceFromRecord(DmElementRefRecord_t& ref, DmAttrHandle_t hAttribute);
// Returns every overflow node to the pool, drops the side index and empties the list.
void FreeReferenceNodes(DmElementRefRecord_t& ref);

// Test seam: entries of element-side lists (referencing-attribute nodes, an element's attributes) that
// lookups and upkeep stepped over, added up. Tests read it before and after to see the work per
// operation without timing it.
inline int64_t g_nDataModelListSteps = 0;
inline int64_t& DataModelListSteps()
{
    return g_nDataModelListSteps;
}

// Normalised form of a file name: absolute, '/' separators, dot segments resolved, case kept.
// False (and out empty) for a name that does not fit nOutSize.
bool NormalizeFileName(const char* pFileName, char* pOut, int nOutSize);

// The built-in factory of plain elements, used in untyped mode and for types without a factory.
class CDmElementFactoryDefault : public IDmElementFactory
{
public:
    CDmElement* Create(DmElementHandle_t handle, const char* pElementType, const char* pElementName,
                       DmFileId_t fileid, const DmUniqueId_t& id) override;
    void Destroy(DmElementHandle_t hElement) override;
};

class CDataModel final : public IDataModel, public IDmSerializerServices
{
public:
    CDataModel();
    ~CDataModel();

    // IAppSystem
    bool Connect(CreateInterfaceFn factory) override;
    void Disconnect() override {}
    void* QueryInterface(const char* pInterfaceName) override;
    int Init() override;
    void Shutdown() override;

    // Factories
    void AddElementFactory(CDmFactoryRegistration* pRegistration) override;
    CDmFactoryRegistration* GetElementFactory(const char* pClassName) override;
    void SetDefaultElementFactory(IDmElementFactory* pFactory) override;
    int FirstFactory() const override;
    int NextFactory(int index) const override;
    bool IsValidFactory(int index) const override;
    const char* GetFactoryName(int index) const override;
    bool HasElementFactory(const char* pClassName) const override;

    // Elements
    DmElementHandle_t CreateElement(const char* pElementType, const char* pElementName,
                                    DmFileId_t fileid = DMFILEID_INVALID,
                                    const DmUniqueId_t* pObjectID = nullptr) override;
    DmElementHandle_t CreateElement(DmSymbol_t typeSymbol, const char* pElementName,
                                    DmFileId_t fileid = DMFILEID_INVALID,
                                    const DmUniqueId_t* pObjectID = nullptr) override;
    void DestroyElement(DmElementHandle_t hElement) override;
    CDmElement* GetElement(DmElementHandle_t hElement) const override;
    DmSymbol_t GetElementType(DmElementHandle_t hElement) const override;
    const char* GetElementName(DmElementHandle_t hElement) const override;
    const DmUniqueId_t& GetElementId(DmElementHandle_t hElement) const override;

    const char* GetAttributeNameForType(int attType) const override;
    DmAttributeTypeId_t GetAttributeTypeForName(const char* pName) const override;

    int OnlyCreateUntypedElements(bool bEnable) override;
    bool IsCreatingUntypedElements() const { return (m_nFlags & FLAG_UNTYPED_MODE) != 0; }

    DmSymbol_t GetSymbol(const char* pString) override;
    const char* GetString(DmSymbol_t sym) const override;
    DmSymbol_t FindSymbol(const char* pString) const override;

    int GetMaxNumberOfElements() const override { return m_nMaxNumberOfElements; }
    int GetElementsAllocatedSoFar() const override { return m_nElementsAllocatedSoFar; }
    int GetAllocatedAttributeCount() const override;
    int GetAllocatedElementCount() const override { return m_Handles.LiveCount(); }
    int EstimateMemoryUsage(DmElementHandle_t hElement, DmTraversalMode_t mode) override;
    DmElementHandle_t FirstAllocatedElement() const override;
    DmElementHandle_t NextAllocatedElement(DmElementHandle_t hElement) const override;

    // Undo switch
    void SetUndoEnabled(bool bEnable) override { m_UndoManager.SetUndoEnabled(bEnable); }
    bool IsUndoEnabled() const override { return m_UndoManager.IsEnabled(); }
    bool IsUndoEnabledForElement(const CDmElement* pElement) const override
    {
        return IsUndoEnabled() && pElement && pElement->GetFileId() != DMFILEID_INVALID;
    }
    bool IsUndoReplaying() const override { return m_UndoManager.IsReplaying(); }
    void AddUndoElement(IUndoElement* pElement) override { m_UndoManager.AddUndoElement(pElement); }
    bool HasUndoData() const override { return m_UndoManager.HasUndoData(); }
    bool UndoDataExists() const override { return m_UndoManager.UndoDataExists(); }
    bool HasRedoData() const override { return m_UndoManager.HasRedoData(); }
    void PushUndo(const char* pUndoDesc, const char* pRedoDesc, int nChainingId = 0) override
    {
        m_UndoManager.PushUndo(pUndoDesc, pRedoDesc, nChainingId);
    }
    void PopUndo() override { m_UndoManager.PopUndo(); }
    void AbortUndoableOperation() override { m_UndoManager.AbortUndoableOperation(); }
    void WipeRedo() override { m_UndoManager.WipeRedo(); }
    const char* GetUndoDesc() override { return m_UndoManager.UndoDesc(); }
    const char* GetRedoDesc() override { return m_UndoManager.RedoDesc(); }
    void Undo() override { m_UndoManager.Undo(); }
    void Redo() override { m_UndoManager.Redo(); }
    void TraceUndo(bool bTrace) override { m_UndoManager.TraceUndo(bTrace); }
    // Wipes the undo history; the next edit pass collects elements no file root or strong handle reaches.
    void ClearUndo() override;
    void GetUndoInfo(CUtlVector<DmUndoRecordInfo>& list) override { m_UndoManager.GetUndoInfo(list); }
    uint16_t GetUndoDescInternal(const char* pContext) override { return m_UndoManager.GetUndoDescInternal(pContext); }
    uint16_t GetRedoDescInternal(const char* pContext) override { return m_UndoManager.GetRedoDescInternal(pContext); }
    const char* GetUndoString(uint16_t id) override { return CUndoManager::GetUndoString(id); }
    void SetUndoDepth(int nDepth) override { m_UndoManager.SetUndoDepth(nDepth); }
    int GetUndoDepth() const { return m_UndoManager.GetUndoDepth(); }

    bool InstallNotificationCallback(IDmChangeListener* pListener) override
    {
        return m_UndoManager.InstallNotificationCallback(pListener);
    }
    void RemoveNotificationCallback(IDmChangeListener* pListener) override
    {
        m_UndoManager.RemoveNotificationCallback(pListener);
    }
    bool IsSuppressingNotify() const override { return m_UndoManager.IsSuppressingNotify(); }
    void SetSuppressingNotify(bool bSuppress) override { m_UndoManager.SetSuppressingNotify(bSuppress); }
    void PushNotificationScope(const char* pReason, int nNotifySource, int nNotifyFlags) override
    {
        m_UndoManager.PushNotificationScope(pReason, nNotifySource, nNotifyFlags);
    }
    void PopNotificationScope(bool bAbort = false) override { m_UndoManager.PopNotificationScope(bAbort); }

    void EmptyClipboard() override { m_Clipboard.EmptyClipboard(); }
    void SetClipboardData(CUtlVector<KeyValues*>& data, IDmClipboardOwner* pOwner = nullptr) override
    {
        m_Clipboard.SetClipboardData(data, pOwner);
    }
    void AddToClipboardData(KeyValues* pData) override { m_Clipboard.AddToClipboardData(pData); }
    void GetClipboardData(CUtlVector<KeyValues*>& data) override { m_Clipboard.GetClipboardData(data); }
    bool HasClipboardData() const override { return m_Clipboard.HasClipboardData(); }

    // Attributes
    CDmAttribute* GetAttribute(const DmAttributeList_t* pAttributeList) const override;
    CDmAttribute* GetAttribute(DmAttrHandle_t h) const override;
    bool IsAttributeHandleValid(DmAttrHandle_t h) const override;
    DmAttrHandle_t AddAttributeHandle(CDmAttribute* pAttribute);
    void ReleaseAttributeHandle(DmAttrHandle_t h);
    // Hides or shows an attribute's handle without releasing it.
    void SetAttributeHandleReachable(DmAttrHandle_t h, bool bReachable);

    // File ids
    int NumFileIds() const override { return m_FileTable.EntryCount(); }
    DmFileId_t FindFileId(const char* pFileName) override;
    DmFileId_t GetFileId(int i) const override;
    DmFileId_t FindOrCreateFileId(const char* pFileName) override;
    void RemoveFileId(DmFileId_t fileid) override;
    const char* GetFileName(DmFileId_t fileid) const override;
    void SetFileName(DmFileId_t fileid, const char* pFileName) override;
    const char* GetFileFormat(DmFileId_t fileid) const override;
    void SetFileFormat(DmFileId_t fileid, const char* pFormat) override;
    DmElementHandle_t GetFileRoot(DmFileId_t fileid) const override;
    void SetFileRoot(DmFileId_t fileid, DmElementHandle_t hRoot) override;
    int32_t GetFileModificationTime(DmFileId_t fileid) const override;
    void SetFileModificationTime(DmFileId_t fileid, int32_t nTime);
    int32_t GetCurrentTime() const override;
    int64_t GetFileSystemTime(const char* pFileName, const char* pPathID = nullptr) const override;
    bool IsFileLoaded(DmFileId_t fileid) const override;
    void MarkFileLoaded(DmFileId_t fileid) override;
    void UnloadFile(DmFileId_t fileid) override;
    int NumElementsInFile(DmFileId_t fileid) const override;
    void KeepElementAlive(DmElementHandle_t hElement) override;
    void OnElementAddedToFile(DmFileId_t fileid);
    void OnElementRemovedFromFile(DmFileId_t fileid);

    void MarkHandleInvalid(DmElementHandle_t hElement) override;
    void MarkHandleValid(DmElementHandle_t hElement) override;
    DmElementHandle_t FindElement(const DmUniqueId_t& id) const override;
    void CopyElementIdHash(DmElementIdHash_t& out) const override;
    void GetInvalidElementHandles(CUtlVector<DmElementHandle_t>& out) const;
    // The element in the handle's slot, hidden or not; null for a stale handle or an empty slot.
    CDmElement* ElementInMemory(DmElementHandle_t hElement) const;
    void MarkHandlesValid(const CUtlVector<DmElementHandle_t>& handles);
    void MarkHandlesInvalid(const CUtlVector<DmElementHandle_t>& handles);

    // Element references
    DmAttributeList_t* FirstAttributeReferencingElement(DmElementHandle_t hElement) override;
    DmAttributeList_t* NextAttributeReferencingElement(DmAttributeList_t* pAttributeList) override;
    DmElementRefRecord_t* FindElementReference(DmElementHandle_t hElement, DmUnloadedElement_t** ppEntry = nullptr);
    void OnElementReferenceAdded(DmElementHandle_t hElement, CDmAttribute* pAttribute);
    void OnElementReferenceRemoved(DmElementHandle_t hElement, CDmAttribute* pAttribute);
    void AddHandleReference(DmElementHandle_t hElement, bool bStrong);
    void ReleaseHandleReference(DmElementHandle_t hElement, bool bStrong);

    // Registry internals used by the encodings (through IDmSerializerServices), the element framework
    // and the undo records.
    DmElementHandle_t FindOrCreateElementHandle(const DmUniqueId_t& id) override;
    DmElementHandle_t ChangeElementId(DmElementHandle_t hElement, const DmUniqueId_t& oldId,
                                      const DmUniqueId_t& newId) override;
    void DeleteElement(DmElementHandle_t hElement, DmDeleteMode_t mode = DELETE_DROP);
    void SetAsideElement(DmElementHandle_t hLoaded) override;
    void DropElementRead(DmElementHandle_t hElement) override;
    void PreserveElementValues(DmElementHandle_t hElement) override;
    bool GetReferencedElementId(DmElementHandle_t hElement, DmUniqueId_t* pId) const override;
    bool HasRefusedName() const override { return m_bNameRefused.load(std::memory_order_relaxed); }
    bool HasRefusedMemory() const override { return MemAlloc_RefusedCount() != m_nRefusedAtReadStart; }
    void DeleteUnreferencedElements();

    // Change bits for listeners; the undo manager's notification scopes read and clear them.
    void NotifyState(int nFlags) { m_UndoManager.NotifyState(nFlags); }
    int GetNotifyFlags() const { return m_UndoManager.GetNotifyFlags(); }
    void ClearNotifyFlags() { m_UndoManager.ClearNotifyFlags(); }

    bool IsUnserializing() const override { return (m_nFlags & FLAG_UNSERIALIZING) != 0; }

    // Encodings, formats and updaters; save and load (datamodelio.cpp).
    void AddSerializer(IDmSerializer* pSerializer) override;
    void AddLegacyUpdater(IDmLegacyUpdater* pUpdater) override;
    void AddFormatUpdater(IDmFormatUpdater* pUpdater) override;
    const char* GetFormatExtension(const char* pFormatName) override;
    const char* GetFormatDescription(const char* pFormatName) override;
    int GetFormatCount() const override;
    const char* GetFormatName(int i) const override;
    const char* GetDefaultEncoding(const char* pFormatName) override;
    int GetEncodingCount() const override;
    const char* GetEncodingName(int i) const override;
    bool IsEncodingBinary(const char* pEncodingName) const override;
    bool DoesEncodingStoreVersionInFile(const char* pEncodingName) const override;
    void SetSerializationDelimiter(CUtlCharConversion* pConv) override;
    void SetSerializationArrayDelimiter(const char* pDelimiter) override;
    IDmSerializer* FindSerializer(const char* pEncodingName) const override;
    IDmLegacyUpdater* FindLegacyUpdater(const char* pLegacyFormatName) const override;
    IDmFormatUpdater* FindFormatUpdater(const char* pFormatName) const override;
    bool Serialize(CUtlByteBuffer& outBuf, const char* pEncodingName, const char* pFormatName,
                   DmElementHandle_t hRoot) override;
    bool Unserialize(CUtlByteBuffer& buf, const char* pEncodingName, const char* pSourceFormatName,
                     const char* pFormatHint, const char* pFileName, DmIdConflictMode_t idConflictResolution,
                     DmElementHandle_t& hRoot) override;
    bool UpdateUnserializedElements(const char* pSourceFormatName, int nSourceFormatVersion, DmFileId_t fileid,
                                    DmIdConflictMode_t idConflictResolution, CDmElement** ppRoot) override;
    bool SaveToFile(const char* pFileName, const char* pPathID, const char* pEncodingName, const char* pFormatName,
                    CDmElement* pRoot) override;
    DmFileId_t RestoreFromFile(const char* pFileName, const char* pPathID, const char* pEncodingHint,
                               CDmElement** ppRoot, DmIdConflictMode_t idConflictResolution = CR_DELETE_NEW,
                               DmFileHeader_t* pHeaderOut = nullptr) override;
    void SetKeyValuesElementCallback(IElementForKeyValueCallback* pCallbackInterface) override;
    const char* GetKeyValuesElementName(const char* pszKeyName, int iNestingLevel) override;
    void DisplayMemoryStats() override;
    // Init registers the built-in encodings through the installer the serializer library sets
    // (SetDmEncodingInstaller); Shutdown forgets them.
    void InstallBuiltinEncodings();
    void ForgetSerializers();

private:
    void SetHandleReachable(DmElementHandle_t hElement, bool bReachable);

    enum : uint8_t
    {
        FLAG_UNSERIALIZING = 0x01,
        FLAG_CREATED_UNTYPED = 0x02,
        FLAG_UNTYPED_MODE = 0x04,
        FLAG_CREATED_TYPED = 0x08,
        FLAG_COLLECTION_PENDING = 0x10,
    };

    struct FactoryEntry_t
    {
        char* m_pName;  // private heap copy
        CDmFactoryRegistration* m_pRegistration;
    };

    // Full-id index beside the 4096-bucket id hash, which keeps its size and compares through the
    // elements: this one compares whole ids in place and grows with the element count. A bucket keeps
    // its entries in the order they entered, so elements that share an id answer in that order,
    // whatever else the bucket holds.
    struct IdIndexEntry_t
    {
        DmUniqueId_t m_Id;
        DmElementHandle_t m_hElement;
    };
    static uint32_t HashIdIndex(const IdIndexEntry_t& e);
    static bool EqualIdIndex(const IdIndexEntry_t& a, const IdIndexEntry_t& b);

    // Handle -> id of the entries of the unloaded-element map.
    struct UnloadedIndex_t
    {
        DmElementHandle_t m_hElement;
        DmUniqueId_t m_Id;
    };

    int GetCurrentFormatVersion(const char* pFormatName);
    bool IsValidEncodingHint(const char* pEncodingName) const;
    bool UnserializeInternal(CUtlByteBuffer& buf, const char* pEncodingName, const char* pSourceFormatName,
                             const char* pFormatHint, const char* pFileName, DmIdConflictMode_t idConflictResolution,
                             DmElementHandle_t& hRoot, bool bAllowConversion);
    bool RunOutsideConverter(CUtlByteBuffer& buf, const DmFileHeader_t& header, const char* pConvertTo,
                             const char* pFileName, DmIdConflictMode_t idConflictResolution, DmElementHandle_t& hRoot,
                             bool bAllowConversion);

    CUtlVector<IDmSerializer*> m_Serializers;
    CUtlVector<IDmLegacyUpdater*> m_LegacyUpdaters;
    CUtlVector<IDmFormatUpdater*> m_FormatUpdaters;
    IElementForKeyValueCallback* m_pKeyValuesCallback = nullptr;

    CDmElement* CreateElementInternal(const DmElementRefRecord_t& ref, const char* pElementType,
                                      const char* pElementName, DmFileId_t fileid, const DmUniqueId_t* pObjectID);
    // Puts the element into the handle kept for its id, with that handle's reference record; the
    // element's own handle goes.
    void MoveIntoReservedHandle(CDmElement* pElement, DmElementHandle_t hFrom, DmUnloadedElement_t* pEntry);

    // What a read in progress has changed of what was there before it. A failed read undoes the
    // changes, newest first, and then destroys the elements of its file that were not there before:
    // each change concerns a handle after its creation, and the elements created need no list while
    // the read goes well.
    enum ReadChangeKind_t : uint8_t
    {
        READ_TOOK_RESERVED,  // an element read took over the handle kept for its id
        READ_SET_ASIDE,      // a loaded element, hidden at m_hOther, left its handle and id
        READ_PRESERVED,      // a loaded element's values, kept in the hidden element m_hOther
        READ_RESERVED,       // a handle the read made for an id
    };
    struct ReadChange_t
    {
        ReadChangeKind_t m_nKind;
        DmElementHandle_t m_hElement;
        DmElementHandle_t m_hOther;
    };
    struct ReadJournal_t
    {
        ReadJournal_t* m_pOuter = nullptr;
        DmFileId_t m_FileId = DMFILEID_INVALID;
        // Sorted handles of the elements the file had before the read; none for a new file.
        CUtlVector<DmElementHandle_t> m_Existing;
        CUtlVector<ReadChange_t> m_Changes;
    };
    void BeginRead(ReadJournal_t& journal, DmFileId_t fileid);
    // Whether the read in progress created the element (in its file and not there before it): a
    // failed read destroys it, so it needs nothing kept for putting back.
    bool IsMadeByRead(const CDmElement* pElement) const;
    // A read that succeeded: the elements it set aside and the values it kept are destroyed. A read
    // that failed: what it changed is put back and what it created destroyed.
    void EndRead(ReadJournal_t& journal, bool bSucceeded);
    void NoteReadChange(ReadChangeKind_t nKind, DmElementHandle_t hElement,
                        DmElementHandle_t hOther = DMELEMENT_HANDLE_INVALID);
    void RollBackRead(ReadJournal_t& journal);
    void FinishRead(ReadJournal_t& journal);
    void RestoreSetAsideElement(DmElementHandle_t hOriginal, DmElementHandle_t hHidden);
    void RestorePreservedValues(DmElementHandle_t hElement, DmElementHandle_t hKept);
    // Deletes without the deletions that the element's class makes of the elements it owns, but of
    // those in no file that nothing else refers to (helpers it made for itself): the others belong to
    // a file or the loaded tree, and what nothing reaches any more is collected afterwards.
    void DeleteElementAlone(DmElementHandle_t hElement, DmDeleteMode_t mode);
    bool IsOwnedAloneBy(DmElementHandle_t hElement, const CDmElement* pOwner);
    void DeleteHiddenElementAlone(DmElementHandle_t hElement);
    // Index of the dictionary entry named pName (case-insensitive), or the insertion point as ~index.
    int FindFactoryIndex(const char* pName) const;
    IDmElementFactory* FactoryForType(const char* pType) const;
    DmFileRecord_t* GetFileRecord(DmFileId_t fileid) const;
    // A new file id for a name that has none.
    DmFileId_t CreateFileId(const char* pFileName);
    void UnloadElementsOfFile(DmFileId_t fileid, bool bKeepReferences);
    void CollectUnreachableElements();

    void AddElementToIdHash(DmElementHandle_t hElement);
    void RemoveElementFromIdHash(DmElementHandle_t hElement);
    const DmUnloadedElement_t* FindUnloadedElement(const DmUniqueId_t& id) const;
    DmUnloadedElement_t* FindUnloadedElement(const DmUniqueId_t& id)
    {
        const CDataModel* pConst = this;
        return const_cast<DmUnloadedElement_t*>(pConst->FindUnloadedElement(id));
    }
    void AddUnloadedElement(const DmUniqueId_t& id, const DmElementRefRecord_t& ref);
    void RemoveUnloadedElement(const DmUniqueId_t& id);
    const DmUnloadedElement_t* FindUnloadedElementByHandle(DmElementHandle_t hElement) const;
    DmUnloadedElement_t* FindUnloadedElementByHandle(DmElementHandle_t hElement)
    {
        const CDataModel* pConst = this;
        return const_cast<DmUnloadedElement_t*>(pConst->FindUnloadedElementByHandle(hElement));
    }
    // Queues an element or an unloaded entry whose record lost its last keeping reference.
    void QueueIfUnreferenced(DmElementRefRecord_t* pRef, DmUnloadedElement_t* pEntry, bool bStrongReleased);

    static uint32_t HashIdHashEntry(const DmElementHandle_t& h);
    static bool EqualHandles(const DmElementHandle_t& a, const DmElementHandle_t& b);
    static uint32_t HashUnloaded(const DmUnloadedElement_t& e);
    static bool EqualUnloaded(const DmUnloadedElement_t& a, const DmUnloadedElement_t& b);
    static uint32_t HashUnloadedIndex(const UnloadedIndex_t& e);
    static bool EqualUnloadedIndex(const UnloadedIndex_t& a, const UnloadedIndex_t& b);

    CDmElementFactoryDefault m_DefaultFactoryObject;
    IDmElementFactory* m_pDefaultFactory;
    CUtlVector<FactoryEntry_t> m_Factories;  // ordered by name, case-insensitive
    mutable CUtlNameTableLocked m_SymbolTable;
    // Set when the table refuses a name; each read starts with it clear.
    std::atomic<bool> m_bNameRefused{false};
    // The allocator's refusals when the read in progress began.
    long long m_nRefusedAtReadStart = 0;
    CUtlSerialHandleTable<CDmElement, 21> m_Handles;
    CUtlSerialHandleTable<CDmAttribute, 21> m_AttributeHandles;
    CUndoManager m_UndoManager;
    CDmClipboard m_Clipboard;
    uint8_t m_nFlags = 0;
    CUtlSerialHandleTable<DmFileRecord_t, 20> m_FileTable;
    DmElementIdHash_t m_ElementIdHash;
    // Place of each handle in its id-hash bucket, by handle index: removal needs no bucket walk.
    CUtlVector<int> m_IdHashPlaces;
    CUtlGrowingBucketHash<IdIndexEntry_t> m_IdIndex;
    CUtlGrowingBucketHash<DmUnloadedElement_t> m_UnloadedMap;
    CUtlGrowingBucketHash<UnloadedIndex_t> m_UnloadedByHandle;
    CUtlVector<DmUniqueId_t> m_UnreferencedUnloaded;
    CUtlVector<DmElementHandle_t> m_UnreferencedElements;
    int m_nElementsAllocatedSoFar = 0;
    int m_nMaxNumberOfElements = 0;
    // Set while the static object is destroyed: handle holders destroyed later release nothing.
    bool m_bDestroyed = false;
    // The innermost read in progress, null outside reads.
    ReadJournal_t* m_pReadJournal = nullptr;
    // Inside DeleteElementAlone: DestroyElement takes only what IsOwnedAloneBy the element whose
    // destruction calls it.
    int m_nDeletingAlone = 0;
    CDmElement* m_pDestroying = nullptr;
};

extern CDataModel g_DataModel;
