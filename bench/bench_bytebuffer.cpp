// Byte buffer throughput: mixed ints, floats and strings written and read back, binary and text,
// beside a plain memcpy of the same number of bytes. Size in MB from SP_BENCH_MB (default 16; 100
// for the full figure).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/utlbuffer.h"

namespace
{

// Target size of one pass, 16,777,216 bytes by default; main settles it before any benchmark runs.
int64_t g_nBytes = 16 << 20;

// The added counter uses decimal megabytes, and kIsRate divides it by the elapsed time: 10
// iterations of 16,777,216 bytes in 0.1 s give about 1678 MB/s.
void SetRate(benchmark::State& state, int64_t nBytesPerIteration)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * nBytesPerIteration);
    state.counters["MB/s"] = benchmark::Counter(double(int64_t(state.iterations()) * nBytesPerIteration) / 1e6,
                                                benchmark::Counter::kIsRate);
}

// Appends whole records until the target is reached. The size is checked only between records, so
// the last one may run past g_nBytes; callers therefore take their byte count from TellPut.
// BM_BinaryRead must read the fields in exactly this order.
void WriteBinary(CUtlByteBuffer& buf)
{
    int i = 0;
    while (buf.TellPut() < g_nBytes)
    {
        buf.PutInt(i);
        buf.PutFloat(float(i) * 0.5f);
        buf.PutShort(short(i));
        buf.PutString("jointName");
        buf.PutByte((unsigned char)i);
        ++i;
    }
}

void WriteText(CUtlByteBuffer& buf)
{
    int i = 0;
    while (buf.TellPut() < g_nBytes)
    {
        // The spaces and the newline keep the values apart for BM_TextRead; for i = 3 the line is
        // "3 1.500000 jointName".
        buf.Printf("%d %f ", i, double(float(i) * 0.5f));
        buf.PutString("jointName\n");
        ++i;
    }
}

void BM_Memcpy(benchmark::State& state)
{
    std::vector<char> src(static_cast<size_t>(g_nBytes), 'x');
    std::vector<char> dst(static_cast<size_t>(g_nBytes));
    for (auto _ : state)
    {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        // Forces the copied bytes to count as observed, so the memcpy cannot be optimized away.
        benchmark::ClobberMemory();
    }
    SetRate(state, g_nBytes);
}

void BM_BinaryWrite(benchmark::State& state)
{
    int64_t nWritten = 0;
    for (auto _ : state)
    {
        // Built anew in each iteration, so growing and freeing the buffer is part of the measured
        // time.
        CUtlByteBuffer buf;
        WriteBinary(buf);
        nWritten = buf.TellPut();
        benchmark::DoNotOptimize(buf.Base());
    }
    SetRate(state, nWritten);
}

void BM_BinaryRead(benchmark::State& state)
{
    CUtlByteBuffer buf;
    WriteBinary(buf);
    char name[32];
    for (auto _ : state)
    {
        // The data is written once, outside the timed loop, and each iteration rewinds to read it
        // again.
        buf.SeekGet(CUtlByteBuffer::SEEK_HEAD, 0);
        int64_t sum = 0;
        // Checking between records is enough, because WriteBinary leaves only whole ones.
        while (buf.GetBytesRemaining() > 0)
        {
            sum += buf.GetInt();
            sum += int64_t(buf.GetFloat());
            sum += buf.GetShort();
            buf.GetString(name, sizeof(name));
            sum += buf.GetByte();
        }
        benchmark::DoNotOptimize(sum);
    }
    SetRate(state, buf.TellPut());
}

void BM_TextWrite(benchmark::State& state)
{
    int64_t nWritten = 0;
    for (auto _ : state)
    {
        CUtlByteBuffer buf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
        WriteText(buf);
        nWritten = buf.TellPut();
        benchmark::DoNotOptimize(buf.Base());
    }
    SetRate(state, nWritten);
}

void BM_TextRead(benchmark::State& state)
{
    CUtlByteBuffer buf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    WriteText(buf);
    char name[32];
    for (auto _ : state)
    {
        buf.SeekGet(CUtlByteBuffer::SEEK_HEAD, 0);
        int64_t sum = 0;
        // Runs until a read fails instead of counting bytes, as the text ends in a newline that
        // holds no further value.
        while (buf.IsValid())
        {
            sum += buf.GetInt();
            sum += int64_t(buf.GetFloat());
            buf.GetString(name, sizeof(name));
        }
        benchmark::DoNotOptimize(sum);
    }
    SetRate(state, buf.TellPut());
}

// Quoted strings as the element-file texts hold them: names and values with an escape now and then.
void BM_QuotedRead(benchmark::State& state)
{
    CUtlByteBuffer buf(0, 0, CUtlByteBuffer::TEXT_BUFFER);
    for (int i = 0; buf.TellPut() < g_nBytes; ++i)
    {
        buf.PutDelimitedString(GetDefaultCStringConversion(), "position");
        buf.PutChar(' ');
        // Every fourth value, at i = 0, 4, 8 and so on, holds quotes and a newline that need
        // escaping; the rest are plain.
        buf.PutDelimitedString(GetDefaultCStringConversion(),
                               i % 4 ? "a plain value of some length" : "a \"quoted\" value\n");
        buf.PutChar('\n');
    }
    // Large enough for the longest string written above, 28 characters.
    char text[64];
    for (auto _ : state)
    {
        buf.SeekGet(CUtlByteBuffer::SEEK_HEAD, 0);
        int64_t sum = 0;
        while (buf.IsValid())
        {
            // Measures the string before the next call reads it, so each one is scanned twice. A
            // pass takes one string, which makes two passes per line.
            sum += buf.PeekDelimitedStringLength(GetDefaultCStringConversion());
            buf.GetDelimitedString(GetDefaultCStringConversion(), text, sizeof(text));
        }
        benchmark::DoNotOptimize(sum);
    }
    SetRate(state, buf.TellPut());
}

}  // namespace

int main(int argc, char** argv)
{
    if (const char* mb = getenv("SP_BENCH_MB"))
        g_nBytes = int64_t(atoi(mb)) << 20;
    // atoi gives 0 for text that is not a number, so that, a negative size or one above 1024 MB
    // falls back to 16 MB. Widening to 64 bits before the shift keeps a size such as 4096 from
    // overflowing ahead of this check.
    if (g_nBytes <= 0 || g_nBytes > (int64_t(1) << 30))
        g_nBytes = int64_t(16) << 20;
    benchmark::RegisterBenchmark("Memcpy", BM_Memcpy)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ByteBuffer/BinaryWrite", BM_BinaryWrite)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ByteBuffer/BinaryRead", BM_BinaryRead)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ByteBuffer/TextWrite", BM_TextWrite)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ByteBuffer/TextRead", BM_TextRead)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ByteBuffer/QuotedRead", BM_QuotedRead)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
