// Small pieces shared by the editing operations of elements/logedit/.
#pragma once
#include <cstdint>

#include "elements/anim/dmelog.h"

// A time moved by a tick offset; past either end of the tick range it stops at MINTIME or MAXTIME
// instead of wrapping around to the other end.
inline DmeTime_t OffsetTime(DmeTime_t time, int64_t nOffset)
{
    const int64_t t = time.GetTenthsOfMS() + nOffset;
    if (t > DMETIME_MAXTIME.GetTenthsOfMS())
        return DMETIME_MAXTIME;
    if (t < DMETIME_MINTIME.GetTenthsOfMS())
        return DMETIME_MINTIME;
    return DmeTime_t(int32_t(t));
}
