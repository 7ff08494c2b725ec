// Bookmarks: named time ranges of a film clip, grouped in sets.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "datamodel/dmattributevar.h"
#include "datamodel/dmelement.h"
#include "foundation/dmetime.h"

class CDmeBookmark : public CDmElement
{
    DEFINE_ELEMENT(CDmeBookmark, CDmElement);

public:
    void OnConstruction() override;

    DmeTime_t GetTime() const { return m_Time; }
    DmeTime_t GetDuration() const { return m_Duration; }
    const char* GetNote() const { return m_Note; }
    void SetTime(DmeTime_t time) { m_Time.Set(time); }
    void SetDuration(DmeTime_t duration) { m_Duration.Set(duration); }
    void SetNote(const char* pNote) { m_Note.Set(pNote); }

private:
    CDmaVar<DmeTime_t> m_Time;
    CDmaVar<DmeTime_t> m_Duration;
    CDmaString m_Note;
};

class CDmeBookmarkSet : public CDmElement
{
    DEFINE_ELEMENT(CDmeBookmarkSet, CDmElement);

public:
    void OnConstruction() override;

    int GetBookmarkCount() const { return m_Bookmarks.Count(); }
    // Null for an index out of range or an entry that is no bookmark.
    CDmeBookmark* GetBookmark(int i) const;
    // The new index, or -1 when refused.
    int AddBookmark(CDmeBookmark* pBookmark);
    // Multiplies every bookmark's time and duration by the factor, rounding to whole ticks.
    void ScaleBookmarkTimes(float flScale);

private:
    CDmElementArrayVar m_Bookmarks;
};
