/*
 * Converts between seconds, ticks and frame numbers, saturating where a result would not fit.
 * Doubles and 64-bit counts pass through two pinning helpers before they become ticks. Frame
 * starts are floored to whole ticks, so rounding down in ToFrame allows one tick of slack to get
 * the same frame back, and TimeOfNextFrame relies on that.
 */
#include "foundation/dmetime.h"

#include <cmath>

#include "foundation/saturate.h"

namespace
{

// Doubles outside the tick range (and NaN) have no int conversion; pin them to the ends instead.
int32_t TicksFromDouble(double flTicks)
{
    if (std::isnan(flTicks))
        return 0;
    if (flTicks >= 2147483647.0)
        return INT32_MAX;
    // INT32_MIN marks the invalid time, so the lowest result is one above it.
    if (flTicks <= -2147483647.0)
        return INT32_MIN + 1;
    return static_cast<int32_t>(flTicks);
}

int32_t TicksFromInt64(int64_t nTicks)
{
    if (nTicks > INT32_MAX)
        return INT32_MAX;
    if (nTicks < INT32_MIN + 1)
        return INT32_MIN + 1;
    return static_cast<int32_t>(nTicks);
}

// Floor of frame * base / frames; the negative numerator is biased so truncation floors.
int32_t FrameToTicks(int64_t nFrame, DmeFrameRateSpec rate)
{
    if (rate.frames == 0)
        return 0;
    int64_t nNum = nFrame * rate.base;
    // At 30 fps frame -1 gives (-10000 - 29) / 30 = -334, where plain truncation would give -333.
    if (nFrame < 0)
        nNum = nNum - rate.frames + 1;
    return TicksFromInt64(nNum / rate.frames);
}

}  // namespace

int32_t SecondsToTicks(float flSeconds)
{
    // The product and the half are taken in single precision, as the float callers always have.
    float flTicks = flSeconds * 10000.0f + 0.5f;
    return TicksFromDouble(std::floor(static_cast<double>(flTicks)));
}

int32_t SecondsToTicks(double flSeconds)
{
    return TicksFromDouble(std::floor(flSeconds * 10000.0 + 0.5));
}

DmeFrameRateSpec::DmeFrameRateSpec(float fps)
{
    auto toFrames = [](float f) -> uint16_t {
        // Negated so that NaN gives 0 as well.
        if (!(f > 0.0f))
            return 0;
        if (f >= 65535.0f)
            return 65535;
        return static_cast<uint16_t>(f);
    };

    float n = std::nearbyint(fps);
    if (std::fabs(n - fps) < 0.001f)
    {
        frames = toFrames(n);
        base = 10000;
        return;
    }
    // 29.97 is 0.03 away from 30, but 29.97 * 1.001 = 29.99997 is close enough, so it becomes 30
    // frames per 10010 ticks.
    float m = std::nearbyint(fps * 1001.0f * 0.001f);
    if (std::fabs(m - fps * 1.001f) < 0.01f)
    {
        frames = toFrames(m);
        base = 10010;
        return;
    }
    frames = toFrames(n);
    base = 10000;
}

DmeTime_t::DmeTime_t(int nFrame, DmeFrameRateSpec rate) : m_nTicks(FrameToTicks(nFrame, rate)) {}

int DmeTime_t::ToFrame(DmeFrameRateSpec rate, int nRounding) const
{
    if (rate.base == 0)
        return 0;
    const int64_t p = int64_t(m_nTicks) * rate.frames;
    const int64_t base = rate.base;
    const int64_t frames = rate.frames;
    int64_t nNum;
    switch (nRounding)
    {
    case 0:
        nNum = m_nTicks >= 0 ? p + base / 2 : p - base / 2 + frames;
        break;
    case 1:
        // Frame 1 at 30 fps starts at tick 333: 333 * 30 = 9990 would divide to 0, but 9990 + 30
        // gives 1.
        nNum = m_nTicks >= 0 ? p + frames : p - base + frames;
        break;
    case 2:
        nNum = m_nTicks >= 0 ? p - frames + base : p;
        break;
    default:
        nNum = p;
        break;
    }
    return SaturateToInt32(nNum / base);
}

DmeTime_t DmeTime_t::TimeOfNextFrame(DmeFrameRateSpec rate) const
{
    // Widened before the + 1, as ToFrame can return INT32_MAX.
    return DmeTime_t(FrameToTicks(int64_t(ToFrame(rate, 1)) + 1, rate));
}

DmeTime_t& DmeTime_t::operator*=(float flScale)
{
    m_nTicks = TicksFromDouble(std::floor(double(m_nTicks) * double(flScale) + 0.5));
    return *this;
}

DmeTime_t& DmeTime_t::operator/=(float flDivisor)
{
    // A zero divisor gives an infinity, pinned to an end, or NaN for 0 / 0, which becomes 0.
    m_nTicks = TicksFromDouble(std::floor(double(m_nTicks) / double(flDivisor) + 0.5));
    return *this;
}

