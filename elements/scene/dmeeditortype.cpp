/*
 * Registers the four editor hint elements under their file names and, for the two that declare
 * members, binds each member to a named attribute at construction.
 */
#include "elements/scene/dmeeditortype.h"

IMPLEMENT_LISTED_ELEMENT(DmeEditorAttributeInfo, CDmeEditorAttributeInfo)
IMPLEMENT_LISTED_ELEMENT(DmeEditorChoicesInfo, CDmeEditorChoicesInfo)
IMPLEMENT_LISTED_ELEMENT(DmeEditorType, CDmeEditorType)
IMPLEMENT_LISTED_ELEMENT(DmeEditorTypeDictionary, CDmeEditorTypeDictionary)

void CDmeEditorAttributeInfo::OnConstruction()
{
    BaseClass::OnConstruction();
    m_Widget.Init(this, "widget");
    // This false is only the initial value; the setter below leaves a new info visible.
    m_bIsVisible.Init(this, "isVisible", false);
    m_bIsReadOnly.Init(this, "isReadOnly", false);
    m_ArrayEntries.Init(this, "arrayEntries");
    m_bHideType.Init(this, "hideType", false);
    m_bHideValue.Init(this, "hideValue", false);
    m_Help.Init(this, "help");
    // Through the setters, so they are recorded like any edit.
    m_bIsVisible.Set(true);
    m_bIsReadOnly.Set(false);
}

void CDmeEditorChoicesInfo::OnConstruction()
{
    // The base call binds the seven inherited attributes, so choices also start visible and
    // editable.
    BaseClass::OnConstruction();
    InitElementArray<CDmElement>(m_Choices, this, "choices");
    m_ChoiceType.Init(this, "choicetype");
}
