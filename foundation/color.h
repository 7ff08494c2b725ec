// A colour as four bytes r, g, b, a; containers make new ones all zero.
#pragma once
#include <cstdint>
#include <cstring>

class Color
{
public:
    constexpr Color() : m_Bytes{0, 0, 0, 0} {}
    constexpr Color(int r, int g, int b, int a)
        : m_Bytes{uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)}
    {
    }

    constexpr void SetColor(int r, int g, int b, int a)
    {
        m_Bytes[0] = uint8_t(r);
        m_Bytes[1] = uint8_t(g);
        m_Bytes[2] = uint8_t(b);
        m_Bytes[3] = uint8_t(a);
    }

    constexpr int r() const { return m_Bytes[0]; }
    constexpr int g() const { return m_Bytes[1]; }
    constexpr int b() const { return m_Bytes[2]; }
    constexpr int a() const { return m_Bytes[3]; }

    constexpr uint8_t& operator[](int i) { return m_Bytes[i]; }
    constexpr const uint8_t& operator[](int i) const { return m_Bytes[i]; }

    // The four bytes in memory order as one int (r in the low byte).
    int GetRawColor() const
    {
        int n;
        memcpy(&n, m_Bytes, sizeof(n));
        return n;
    }
    void SetRawColor(int n) { memcpy(m_Bytes, &n, sizeof(n)); }

    constexpr bool operator==(const Color& o) const
    {
        return m_Bytes[0] == o.m_Bytes[0] && m_Bytes[1] == o.m_Bytes[1] && m_Bytes[2] == o.m_Bytes[2] &&
               m_Bytes[3] == o.m_Bytes[3];
    }
    constexpr bool operator!=(const Color& o) const { return !(*this == o); }

private:
    uint8_t m_Bytes[4];
};
static_assert(sizeof(Color) == 4);
