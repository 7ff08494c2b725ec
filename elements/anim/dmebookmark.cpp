/*
 * Binds bookmark times, durations and notes to named element attributes, and lets a set look up,
 * append and rescale its bookmarks.
 */
#include "elements/anim/dmebookmark.h"

IMPLEMENT_LISTED_ELEMENT(DmeBookmark, CDmeBookmark)
IMPLEMENT_LISTED_ELEMENT(DmeBookmarkSet, CDmeBookmarkSet)

void CDmeBookmark::OnConstruction()
{
    BaseClass::OnConstruction();
    m_Time.Init(this, "time", DMETIME_ZERO);
    m_Duration.Init(this, "duration", DMETIME_ZERO);
    m_Note.Init(this, "note");
}

void CDmeBookmarkSet::OnConstruction()
{
    BaseClass::OnConstruction();
    InitElementArray<CDmeBookmark>(m_Bookmarks, this, "bookmarks");
}

CDmeBookmark* CDmeBookmarkSet::GetBookmark(int i) const
{
    return ElementAt<CDmeBookmark>(m_Bookmarks, i);
}

int CDmeBookmarkSet::AddBookmark(CDmeBookmark* pBookmark)
{
    // A null bookmark is passed on as the invalid handle, not dropped here.
    return m_Bookmarks.AddToTail(pBookmark ? pBookmark->GetHandle() : DMELEMENT_HANDLE_INVALID);
}

void CDmeBookmarkSet::ScaleBookmarkTimes(float flScale)
{
    for (int i = 0; i < m_Bookmarks.Count(); ++i)
    {
        CDmeBookmark* pBookmark = GetBookmark(i);
        if (!pBookmark)
            continue;
        DmeTime_t time = pBookmark->GetTime();
        DmeTime_t duration = pBookmark->GetDuration();
        // Scaling both keeps the range in proportion: at factor 2, a start of 3 s lasting 1 s
        // becomes 6 s lasting 2 s.
        time *= flScale;
        duration *= flScale;
        pBookmark->SetTime(time);
        pBookmark->SetDuration(duration);
    }
}
