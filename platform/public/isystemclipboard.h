// The operating system's text clipboard, as the data model's clipboard reaches it. Every failure is
// silent: a clipboard that cannot be opened clears nothing, takes nothing and gives nothing.
#pragma once

class ISystemClipboard
{
public:
    virtual void Clear() = 0;
    // Puts the text on the clipboard, emptying it first when bClearFirst is set.
    virtual void SetText(const char* pText, bool bClearFirst) = 0;
    // Copies at most nOutSize - 1 bytes of the clipboard's text into pOut, always terminated; false
    // when it holds no text.
    virtual bool GetText(char* pOut, int nOutSize) = 0;

protected:
    ~ISystemClipboard() = default;
};
