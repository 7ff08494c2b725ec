// The data model's clipboard: trees it owns for copy and paste between tools, an owner told when
// they are dropped, and a bridge to the system's text clipboard through the first tree's "text".
#pragma once
#include "foundation/utlvector.h"

class KeyValues;
class ISystemClipboard;

class IDmClipboardOwner
{
public:
    // Called with the clipboard's own list just before its trees are destroyed.
    virtual void ReleaseClipboardData(CUtlVector<KeyValues*>& data) = 0;

protected:
    ~IDmClipboardOwner() = default;
};

// The system clipboard the data model uses. There is no desktop clipboard here: by default an
// in-process stand-in holds the text. Null puts the stand-in back.
void SetSystemClipboard(ISystemClipboard* pClipboard);
ISystemClipboard* GetSystemClipboard();

class CDmClipboard
{
public:
    CDmClipboard() = default;
    ~CDmClipboard();
    CDmClipboard(const CDmClipboard&) = delete;
    CDmClipboard& operator=(const CDmClipboard&) = delete;

    void EmptyClipboard();
    // The trees become the clipboard's; they are not copied.
    void SetClipboardData(CUtlVector<KeyValues*>& data, IDmClipboardOwner* pOwner);
    void AddToClipboardData(KeyValues* pData);
    // The clipboard's own trees stay its own. With none, a tree made from the system clipboard's text
    // belongs to the caller.
    void GetClipboardData(CUtlVector<KeyValues*>& data);
    bool HasClipboardData() const { return m_Data.Count() != 0; }

private:
    // Tells the owner, then destroys every tree not in pKeep.
    void ReleaseClipboardData(const CUtlVector<KeyValues*>* pKeep);

    CUtlVector<KeyValues*> m_Data;
    IDmClipboardOwner* m_pOwner = nullptr;
};
