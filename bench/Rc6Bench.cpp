// RC6 decryption throughput: CRc6Cipher::Decrypt against Crypto++'s RC6 in ECB mode
// (CryptoPP::ECB_Mode<CryptoPP::RC6>::Decryption, which runs CryptoPP::RC6::Decryption over
// the whole buffer) on 1 KiB and 1 MiB of random data with the same random 24-byte key, and the
// ratio of the two. Before timing, both decryptions of the buffer are compared byte for byte.

#include <benchmark/benchmark.h>
#include <cryptopp/modes.h>
#include <cryptopp/rc6.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "TimesReporter.h"
#include "login/Rc6Cipher.h"

namespace {

// RandomInput builds a fixed key and buffer for each size, and both benchmarks and SameOutput call
// it, so the check in main covers exactly the bytes later timed. main runs that check first and
// refuses to time anything on a mismatch. The TimesReporter keeps each run's CPU time per
// iteration under "BM_Name/size", and PrintRatios reads those entries back to turn them into MB/s
// and a ratio per size.
constexpr int kKeyLength = 24;
constexpr std::int64_t kSmall = 1024;
constexpr std::int64_t kLarge = 1024 * 1024;

struct Input {
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> data;
};

Input RandomInput(std::int64_t size) {
    // The seed depends only on size, so every call with the same size yields the same key and
    // data; for 1024 the seed is 20240611 + 1024.
    std::mt19937 random(20240611u + static_cast<unsigned>(size));
    Input input;
    input.key.resize(kKeyLength);
    input.data.resize(static_cast<std::size_t>(size));
    for (auto& b : input.key) {
        // Each byte keeps the low 8 bits of a 32-bit draw.
        b = static_cast<std::uint8_t>(random());
    }
    for (auto& b : input.data) {
        b = static_cast<std::uint8_t>(random());
    }
    return input;
}

void BM_Rc6Decrypt(benchmark::State& state) {
    const Input input = RandomInput(state.range(0));
    CRc6Cipher cipher;
    cipher.SetKey(input.key.data(), kKeyLength);
    std::vector<std::uint8_t> out(input.data.size());
    for (auto _ : state) {
        // Reset to the full buffer size before every call, so each iteration passes Decrypt the
        // same output length.
        std::int32_t outLength = static_cast<std::int32_t>(out.size());
        cipher.Decrypt(input.data.data(), static_cast<std::int32_t>(input.data.size()), out.data(),
                       outLength);
        // DoNotOptimize and ClobberMemory make the writes to out count as used, so the decryption
        // cannot be dropped from the loop.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Gives the console a bytes-per-second column: iterations times the buffer size.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_CryptoppRc6EcbDecrypt(benchmark::State& state) {
    const Input input = RandomInput(state.range(0));
    CryptoPP::ECB_Mode<CryptoPP::RC6>::Decryption cipher;
    cipher.SetKey(input.key.data(), kKeyLength);
    std::vector<std::uint8_t> out(input.data.size());
    for (auto _ : state) {
        // ECB needs whole 16-byte RC6 blocks; both sizes, 1024 and 1048576, are multiples of 16.
        cipher.ProcessData(out.data(), input.data.data(), input.data.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Each size runs for at least one second of benchmark time.
BENCHMARK(BM_Rc6Decrypt)->Arg(kSmall)->Arg(kLarge)->MinTime(1.0);
BENCHMARK(BM_CryptoppRc6EcbDecrypt)->Arg(kSmall)->Arg(kLarge)->MinTime(1.0);

// Both decryptions of the benchmark's buffers agree.
bool SameOutput() {
    for (std::int64_t size : {kSmall, kLarge}) {
        const Input input = RandomInput(size);
        CRc6Cipher ours;
        ours.SetKey(input.key.data(), kKeyLength);
        std::vector<std::uint8_t> a(input.data.size());
        std::int32_t length = static_cast<std::int32_t>(a.size());
        ours.Decrypt(input.data.data(), static_cast<std::int32_t>(size), a.data(), length);
        CryptoPP::ECB_Mode<CryptoPP::RC6>::Decryption reference;
        reference.SetKey(input.key.data(), kKeyLength);
        std::vector<std::uint8_t> b(input.data.size());
        reference.ProcessData(b.data(), input.data.data(), input.data.size());
        // Vector comparison checks both length and every byte.
        if (a != b) {
            return false;
        }
    }
    return true;
}

// Throughput of ours relative to Crypto++'s, on CPU time (1.00: as fast; above: faster).
void PrintRatios(const vozbench::TimesReporter& times) {
    for (std::int64_t size : {kSmall, kLarge}) {
        const std::string arg = "/" + std::to_string(size);
        const double ours = times.Cpu("BM_Rc6Decrypt" + arg);
        const double reference = times.Cpu("BM_CryptoppRc6EcbDecrypt" + arg);
        if (ours <= 0 || reference <= 0) {
            continue;
        }
        // Times are nanoseconds per iteration of size bytes; 1 byte/ns = 1000 MB/s.
        const double oursMBps = static_cast<double>(size) / ours * 1000.0;
        const double referenceMBps = static_cast<double>(size) / reference * 1000.0;
        std::printf(
            "RC6 decrypt %lld bytes (CPU time): ours %.1f MB/s, Crypto++ %.1f MB/s "
            "(ratio %.2f)\n",
            static_cast<long long>(size), oursMBps, referenceMBps, oursMBps / referenceMBps);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Exits before any benchmark is registered to run, so no ratio is ever printed for outputs
    // that differ.
    if (!SameOutput()) {
        std::fprintf(stderr, "CRc6Cipher and Crypto++ disagree; not timing\n");
        return 1;
    }
    vozbench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
