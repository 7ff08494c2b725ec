// Presentation hints an editor attaches to element types and attributes. The library only keeps them:
// the dictionary and the type declare nothing and hold whatever attributes a file gives them.
#pragma once
#include "datamodel/dmattributemembers.h"

class CDmeEditorTypeDictionary : public CDmElement
{
    DEFINE_ELEMENT(CDmeEditorTypeDictionary, CDmElement);
};

class CDmeEditorType : public CDmElement
{
    DEFINE_ELEMENT(CDmeEditorType, CDmElement);
};

class CDmeEditorAttributeInfo : public CDmElement
{
    DEFINE_ELEMENT(CDmeEditorAttributeInfo, CDmElement);

public:
    void OnConstruction() override;

private:
    CDmaString m_Widget;
    CDmaVar<bool> m_bIsVisible;
    CDmaVar<bool> m_bIsReadOnly;
    CDmaElement<CDmeEditorAttributeInfo> m_ArrayEntries;
    CDmaVar<bool> m_bHideType;
    CDmaVar<bool> m_bHideValue;
    CDmaString m_Help;
};

class CDmeEditorChoicesInfo : public CDmeEditorAttributeInfo
{
    DEFINE_ELEMENT(CDmeEditorChoicesInfo, CDmeEditorAttributeInfo);

public:
    void OnConstruction() override;

private:
    CDmElementArrayVar m_Choices;
    CDmaString m_ChoiceType;
};
