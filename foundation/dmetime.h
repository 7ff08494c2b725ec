// Time values of animation and clips: signed 32-bit tick counts at 10000 ticks per second.
#pragma once
#include <compare>
#include <cstdint>

// An exact frame rate: `frames` frames take `base` ticks (10000, or 10010 for the 1000/1001 broadcast rates).
struct DmeFrameRateSpec
{
    DmeFrameRateSpec() : frames(0), base(10000) {}
    DmeFrameRateSpec(uint16_t nFrames, uint16_t nBase) : frames(nFrames), base(nBase) {}
    explicit DmeFrameRateSpec(float fps);

    bool operator==(const DmeFrameRateSpec& o) const { return frames == o.frames && base == o.base; }
    bool operator!=(const DmeFrameRateSpec& o) const { return !(*this == o); }

    uint16_t frames;
    uint16_t base;
};

inline constexpr int32_t DMETIME_TICKS_PER_SECOND = 10000;

// Seconds to ticks, rounding halves toward plus infinity; out-of-range values stop at the minimum or maximum time.
int32_t SecondsToTicks(float flSeconds);
int32_t SecondsToTicks(double flSeconds);

class DmeTime_t
{
public:
    // Containers make new slots with the invalid time.
    constexpr DmeTime_t() : m_nTicks(INT32_MIN) {}
    constexpr explicit DmeTime_t(int32_t nTicks) : m_nTicks(nTicks) {}
    explicit DmeTime_t(float flSeconds) : m_nTicks(SecondsToTicks(flSeconds)) {}
    explicit DmeTime_t(double flSeconds) : m_nTicks(SecondsToTicks(flSeconds)) {}
    // The start of a frame, floored to a whole tick.
    DmeTime_t(int nFrame, DmeFrameRateSpec rate);

    static constexpr DmeTime_t InvalidTime() { return DmeTime_t(INT32_MIN); }
    static constexpr DmeTime_t MinTime() { return DmeTime_t(INT32_MIN + 1); }
    static constexpr DmeTime_t MaxTime() { return DmeTime_t(INT32_MAX); }

    constexpr int32_t GetTenthsOfMS() const { return m_nTicks; }
    constexpr void SetTenthsOfMS(int32_t nTicks) { m_nTicks = nTicks; }
    // Single-precision product, as every time-to-float conversion of the log code uses.
    float GetSeconds() const { return m_nTicks * 0.0001f; }
    constexpr bool IsValid() const { return m_nTicks != INT32_MIN; }

    // Rounding: 0 nearest, 1 down (one tick of tolerance), 2 up; anything else divides plainly.
    int ToFrame(DmeFrameRateSpec rate, int nRounding = 0) const;
    DmeTime_t TimeOfNextFrame(DmeFrameRateSpec rate) const;

    DmeTime_t& operator*=(float flScale);
    DmeTime_t& operator/=(float flDivisor);

    // Above hi becomes hi; otherwise below lo becomes lo.
    void Clamp(DmeTime_t lo, DmeTime_t hi)
    {
        if (m_nTicks > hi.m_nTicks)
            m_nTicks = hi.m_nTicks;
        else if (m_nTicks < lo.m_nTicks)
            m_nTicks = lo.m_nTicks;
    }
    // lo <= time < hi.
    constexpr bool IsInRange(DmeTime_t lo, DmeTime_t hi) const { return m_nTicks >= lo.m_nTicks && m_nTicks < hi.m_nTicks; }

    constexpr auto operator<=>(const DmeTime_t&) const = default;

    // Sums and differences wrap like the 32-bit tick arithmetic they stand for, without overflow traps.
    friend constexpr DmeTime_t operator+(DmeTime_t a, DmeTime_t b) { return DmeTime_t(Wrap(uint32_t(a.m_nTicks) + uint32_t(b.m_nTicks))); }
    friend constexpr DmeTime_t operator-(DmeTime_t a, DmeTime_t b) { return DmeTime_t(Wrap(uint32_t(a.m_nTicks) - uint32_t(b.m_nTicks))); }
    constexpr DmeTime_t operator-() const { return DmeTime_t(Wrap(0u - uint32_t(m_nTicks))); }
    constexpr DmeTime_t& operator+=(DmeTime_t t) { return *this = *this + t; }
    constexpr DmeTime_t& operator-=(DmeTime_t t) { return *this = *this - t; }

private:
    static constexpr int32_t Wrap(uint32_t n) { return static_cast<int32_t>(n); }

    int32_t m_nTicks;
};

inline constexpr DmeTime_t DMETIME_INVALID = DmeTime_t::InvalidTime();
inline constexpr DmeTime_t DMETIME_MINTIME = DmeTime_t::MinTime();
inline constexpr DmeTime_t DMETIME_MAXTIME = DmeTime_t::MaxTime();
inline constexpr DmeTime_t DMETIME_ZERO = DmeTime_t(0);

// The frame a time falls in, with one tick of tolerance.
inline int FrameContainingTime(DmeTime_t t, DmeFrameRateSpec rate) { return t.ToFrame(rate, 1); }

// Where time lies between start and end as a fraction; 0 when start == end.
inline float TimeFractionBetween(DmeTime_t t, DmeTime_t start, DmeTime_t end, bool bClamp)
{
    if (start == end)
        return 0.0f;
    // 64-bit differences: the ends of open ranges are a full 32-bit span apart.
    int64_t nLength = int64_t(end.GetTenthsOfMS()) - start.GetTenthsOfMS();
    int64_t nOffset = int64_t(t.GetTenthsOfMS()) - start.GetTenthsOfMS();
    if (bClamp)
    {
        if (nOffset > nLength)
            nOffset = nLength;
        else if (nOffset < 0)
            nOffset = 0;
    }
    return float(nOffset) / float(nLength);
}
