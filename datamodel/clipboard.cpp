/*
 * Keeps copied data as a list of KeyValues trees and mirrors the "text" string of the first tree
 * to a system clipboard, which is an in-process buffer until another is installed. Replacing or
 * emptying the contents first notifies the owner, then destroys the old trees. Reading prefers the
 * trees and turns system text into a new tree only when the list is empty.
 */
#include "datamodel/clipboard.h"

#include <algorithm>
#include <cstring>

#include "foundation/keyvalues.h"
#include "foundation/utlbinaryblock.h"
#include "platform/public/isystemclipboard.h"

namespace
{
// Text the system clipboard hands out is cut to this many bytes, terminator included.
constexpr int CLIPBOARD_TEXT_SIZE = 8192;

class CInProcessClipboard final : public ISystemClipboard
{
public:
    void Clear() override { m_Text.Set(nullptr, 0); }
    void SetText(const char* pText, bool bClearFirst) override
    {
        if (bClearFirst)
            Clear();
        const int nLength = pText ? int(std::strlen(pText)) : 0;
        m_Text.Set(pText, nLength + 1);
    }
    bool GetText(char* pOut, int nOutSize) override
    {
        if (m_Text.Length() == 0 || !pOut || nOutSize < 1)
            return false;
        // The stored length counts the terminator, so it is left out here and written again after
        // the copy. With 10001 bytes stored and an 8192-byte buffer, 8191 characters are copied
        // and the text is cut.
        const int nCopy = std::min(m_Text.Length() - 1, nOutSize - 1);
        std::memcpy(pOut, m_Text.Get(), size_t(nCopy));
        pOut[nCopy] = 0;
        return true;
    }

private:
    CUtlBinaryBlock m_Text;
};

CInProcessClipboard g_InProcessClipboard;
ISystemClipboard* g_pSystemClipboard = &g_InProcessClipboard;
}  // namespace

void SetSystemClipboard(ISystemClipboard* pClipboard)
{
    g_pSystemClipboard = pClipboard ? pClipboard : &g_InProcessClipboard;
}

ISystemClipboard* GetSystemClipboard()
{
    return g_pSystemClipboard;
}

CDmClipboard::~CDmClipboard()
{
    ReleaseClipboardData(nullptr);
    m_Data.Purge();
}

void CDmClipboard::ReleaseClipboardData(const CUtlVector<KeyValues*>* pKeep)
{
    // The owner is called while the trees are still alive, since the loop below destroys them.
    if (m_pOwner)
        m_pOwner->ReleaseClipboardData(m_Data);
    for (int i = 0; i < m_Data.Count(); ++i)
    {
        // A tree listed twice is destroyed once; one handed straight back in (the list that
        // GetClipboardData gave out) is kept.
        KeyValues* pTree = m_Data[i];
        bool bDestroy = pTree != nullptr && (!pKeep || pKeep->Find(pTree) < 0);
        // Earlier entries may already be destroyed, so only their addresses are compared.
        for (int j = 0; j < i && bDestroy; ++j)
            bDestroy = m_Data[j] != pTree;
        if (bDestroy)
            pTree->Destroy();
    }
    m_Data.RemoveAll();
    m_pOwner = nullptr;
}

void CDmClipboard::EmptyClipboard()
{
    ReleaseClipboardData(nullptr);
    g_pSystemClipboard->Clear();
}

void CDmClipboard::SetClipboardData(CUtlVector<KeyValues*>& data, IDmClipboardOwner* pOwner)
{
    // Taken first: data may be the very list being dropped.
    CUtlVector<KeyValues*> incoming;
    incoming.CopyArray(data.Base(), data.Count());
    // Trees present in both the old and the new list survive because incoming is passed as the
    // keep list.
    ReleaseClipboardData(&incoming);
    g_pSystemClipboard->Clear();
    for (int i = 0; i < incoming.Count(); ++i)
    {
        if (m_Data.Find(incoming[i]) < 0)
            m_Data.AddToTail(incoming[i]);
    }
    m_pOwner = pOwner;
    if (m_Data.Count() && m_Data[0])
    {
        const char* pText = m_Data[0]->GetString("text", "");
        if (pText && *pText)
            g_pSystemClipboard->SetText(pText, false);
    }
}

void CDmClipboard::AddToClipboardData(KeyValues* pData)
{
    // Listed once, so it is destroyed once.
    if (m_Data.Find(pData) < 0)
        m_Data.AddToTail(pData);
    // The text comes from the first tree even when pData was appended behind it.
    if (m_Data[0])
    {
        const char* pText = m_Data[0]->GetString("text", "");
        if (pText && *pText)
            g_pSystemClipboard->SetText(pText, true);
    }
}

void CDmClipboard::GetClipboardData(CUtlVector<KeyValues*>& data)
{
    data.RemoveAll();
    for (int i = 0; i < m_Data.Count(); ++i)
        data.AddToTail(m_Data[i]);
    if (m_Data.Count())
        return;
    char text[CLIPBOARD_TEXT_SIZE];
    // This new tree is not put in m_Data, so the clipboard won't destroy it unless it is handed
    // back in.
    if (g_pSystemClipboard->GetText(text, sizeof(text)))
        data.AddToTail(new KeyValues("ClipBoard", "text", text));
}
