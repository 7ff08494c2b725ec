// Float value text: writing and reading 1M floats, against snprintf("%.10f") + strtod in the same run.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/utlbuffer.h"
#include "mathlib/valueforms.h"

namespace
{

// The read benchmarks parse exactly this many values and don't look for the end of the text, so
// the count has to match what Text() holds.
constexpr int kCount = 1000000;

// Model-like data: coordinates, normals and weights of mixed magnitude.
const std::vector<float>& Values()
{
    // Built on the first call and shared by every benchmark. Each of them reaches it, directly or
    // through Text(), before its timed loop. The fixed seed repeats the same data on every run
    // with the same standard library.
    static const std::vector<float> s_Values = [] {
        std::mt19937 rng(12345);
        std::uniform_real_distribution<float> wide(-1000.0f, 1000.0f);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        std::vector<float> v(kCount);
        // The index picks one of three kinds in turn: wide range, unit range, or a wide value cut
        // to a whole number (731.6 becomes 731). Only the chosen branch draws from rng, so
        // changing the pattern changes all later values too.
        for (int i = 0; i < kCount; ++i)
            v[i] = (i % 3 == 0) ? wide(rng) : (i % 3 == 1) ? unit(rng) : float(int(wide(rng)));
        return v;
    }();
    return s_Values;
}

// Returns the trimmed length. The terminator stays where snprintf put it, so callers must go by
// the length. 64 bytes hold any finite float: at most a sign, 39 digits, the point and 10
// decimals.
int ReferenceText(float f, char* pOut)
{
    int n = snprintf(pOut, 64, "%.10f", double(f));
    // The point stops this loop, so zeros of the whole part survive: "100.0000000000" becomes
    // "100." here and "100" below, while "1.5000000000" becomes "1.5".
    while (n > 0 && pOut[n - 1] == '0')
        --n;
    if (n > 0 && pOut[n - 1] == '.')
        --n;
    return n;
}

// The blank-separated text of all values as the value writer writes it: the reference's text where
// that reads back as the same float, else the shortest text that does.
const std::string& Text()
{
    static const std::string s_Text = [] {
        std::string text;
        char tmp[64];
        for (float f : Values())
        {
            int n = ReferenceText(f, tmp);
            // Makes strtod judge just the trimmed text, since snprintf's own terminator lies
            // behind the removed zeros.
            tmp[n] = '\0';
            const float back = float(strtod(tmp, nullptr));
            // Comparing bytes also tells -0 from 0, which == would not. Ten decimals lose digits
            // of small values: 0.00001234567 prints as 0.0000123457, which reads back as another
            // float, so to_chars overwrites it with 1.234567e-05.
            if (memcmp(&back, &f, sizeof(float)) != 0)
                n = int(std::to_chars(tmp, tmp + sizeof(tmp), f).ptr - tmp);
            // The length is passed because to_chars writes no terminator. A blank follows every
            // value, the last one included.
            text.append(tmp, size_t(n));
            text += ' ';
        }
        return text;
    }();
    return s_Text;
}

void BM_WriteReference(benchmark::State& state)
{
    // Room for the reference's own text, which may run longer than the writer's.
    std::vector<char> out(Text().size() + 16 * Values().size());
    for (auto _ : state)
    {
        char* p = out.data();
        for (float f : Values())
        {
            // Moves on by the trimmed length only, so the next value overwrites the leftover
            // zeros. snprintf may touch more bytes than are kept, which the extra room in the
            // buffer absorbs.
            p += ReferenceText(f, p);
            *p++ = ' ';
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the size of Text() rather than the bytes written here, so all benchmarks in this file
    // report rates over the same amount.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text().size()));
}
BENCHMARK(BM_WriteReference)->Unit(benchmark::kMillisecond);

void BM_WriteValueText(benchmark::State& state)
{
    std::vector<char> out(Text().size() + 64);
    for (auto _ : state)
    {
        char* p = out.data();
        for (float f : Values())
        {
            p += FloatToValueText(f, p);
            *p++ = ' ';
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Runs after the timed loop and sees the last pass only. The vector starts zeroed, so output
    // that stops short shows up as a mismatch as well.
    if (std::string(out.data(), Text().size()) != Text())
        state.SkipWithError("text differs from the reference");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text().size()));
}
BENCHMARK(BM_WriteValueText)->Unit(benchmark::kMillisecond);

// The whole writer path: WriteValue<float> into a growing text buffer.
void BM_WriteValueBuffer(benchmark::State& state)
{
    for (auto _ : state)
    {
        // Created anew in each iteration, so setting up and releasing the buffer are part of the
        // measured time.
        CUtlByteBuffer buf(0, int(Text().size()) + 64, CUtlByteBuffer::TEXT_BUFFER);
        for (float f : Values())
        {
            WriteValue(buf, f);
            buf.PutChar(' ');
        }
        benchmark::DoNotOptimize(buf.Base());
        // Only the length is compared, which costs little inside the timed loop.
        if (buf.TellPut() != int(Text().size()))
            state.SkipWithError("text differs from the reference");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text().size()));
}
BENCHMARK(BM_WriteValueBuffer)->Unit(benchmark::kMillisecond);

void BM_ReadReference(benchmark::State& state)
{
    const std::string& text = Text();
    for (auto _ : state)
    {
        const char* p = text.c_str();
        float sum = 0.0f;
        for (int i = 0; i < kCount; ++i)
        {
            char* pEnd;
            // strtod skips leading white space, so p may rest on the blank after the previous
            // number: in "1.5 -2 " the second call starts at " -2".
            sum += float(strtod(p, &pEnd));
            p = pEnd;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReadReference)->Unit(benchmark::kMillisecond);

void BM_ReadValueText(benchmark::State& state)
{
    const std::string& text = Text();
    const char* pEnd = text.data() + text.size();
    for (auto _ : state)
    {
        const char* p = text.data();
        float sum = 0.0f;
        for (int i = 0; i < kCount; ++i)
        {
            float f;
            // The loop skips no blanks itself, so the returned count has to carry p over the
            // separators too.
            p += ParseFloatValueText(p, pEnd, &f);
            sum += f;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReadValueText)->Unit(benchmark::kMillisecond);

// The whole reader path: ReadValue<float> from a read-only text buffer.
void BM_ReadValueBuffer(benchmark::State& state)
{
    const std::string& text = Text();
    for (auto _ : state)
    {
        CUtlByteBuffer buf(text.data(), int(text.size()), CUtlByteBuffer::TEXT_BUFFER | CUtlByteBuffer::READ_ONLY);
        float sum = 0.0f;
        for (int i = 0; i < kCount; ++i)
        {
            float f;
            ReadValue(buf, f);
            sum += f;
        }
        benchmark::DoNotOptimize(sum);
        // Tested once per pass to keep the check out of the per-value loop. It reports a failed
        // buffer, not a wrong value.
        if (!buf.IsValid())
            state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReadValueBuffer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
