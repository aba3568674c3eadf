// The package checksum against the byte-at-a-time table and memcpy (every path this
// processor offers, side by side), and the checksum test over a cached 256 MiB package
// against a plain read of the same file, beside the ways of reading it that were measured
// and not taken; the end of the output gives each as a ratio to the plain read.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "package/crc.h"
#include "package/package_format.h"
#include "package/package_scan.h"
#include "package/package_reader.h"
#include "platform/sys_map.h"

namespace {

std::vector<uint8_t> Pattern(size_t length) {
    std::vector<uint8_t> data(length);
    uint32_t seed = 1;
    for (uint8_t& byte : data) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    return data;
}

template <uint32_t (*Count)(const void*, size_t, uint32_t)>
void Checksum(benchmark::State& state) {
    const std::vector<uint8_t> data = Pattern(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Count(data.data(), data.size(), PKG_CRC_INIT));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Memcpy(benchmark::State& state) {
    const std::vector<uint8_t> source = Pattern(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

constexpr int64_t kChunk = PKG_IO_CHUNK;
constexpr int64_t kLarge = int64_t{64} << 20;

BENCHMARK(Checksum<PKG_CountCrcBytewise>)->Name("crc/bytewise")->Arg(kChunk);
BENCHMARK(Checksum<PKG_CountCrcTables>)->Name("crc/sixteen_tables")->Arg(kChunk);
BENCHMARK(Checksum<FUNC_CountCrc>)->Name("crc/FUNC_CountCrc")->Arg(kChunk)->Arg(kLarge);

void ChecksumPath(benchmark::State& state, uint32_t (*count)(const void*, size_t, uint32_t)) {
    const std::vector<uint8_t> data = Pattern(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(count(data.data(), data.size(), PKG_CRC_INIT));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Each folding path the processor offers, by name (crc/path/NAME).
void RegisterPaths() {
    for (const PKG_CRC_PATH_S& path : PKG_CrcPaths()) {
        if (path.available) {
            benchmark::RegisterBenchmark((std::string("crc/path/") + path.name).c_str(), ChecksumPath, path.count)
                ->Arg(kChunk)
                ->Arg(kLarge);
        }
    }
}
BENCHMARK(Memcpy)->Name("memcpy")->Arg(kChunk)->Arg(kLarge);

// One cached package of 256 MiB for both file benchmarks.
class CachedPackage {
public:
    CachedPackage() {
        char templ[] = "/tmp/pkbenchXXXXXX";
        if (mkdtemp(templ) == nullptr) {
            return;
        }
        dir_ = templ;
        path_ = dir_ + "/Program.bin";
        const std::vector<uint8_t> chunk = Pattern(PKG_IO_CHUNK);
        FILE* file = std::fopen(path_.c_str(), "wb");
        if (file == nullptr) {
            return;
        }
        for (size_t written = 0; written < kSize; written += chunk.size()) {
            std::fwrite(chunk.data(), 1, chunk.size(), file);
        }
        std::fclose(file);
        ok_ = ReadOnce() == kSize;  // into the page cache
    }
    ~CachedPackage() {
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
    }
    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }

    // Reads the file like the checksum does, through one 256 KiB buffer, counting nothing.
    size_t ReadOnce() const {
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[PKG_IO_CHUNK]());
        const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return 0;
        }
        size_t total = 0;
        (void)lseek(fd, PKG_CRC_OFFSET, SEEK_SET);
        for (ssize_t n; (n = read(fd, buffer.get(), PKG_IO_CHUNK)) > 0;) {
            total += static_cast<size_t>(n);
            benchmark::DoNotOptimize(buffer[0]);
        }
        close(fd);
        return total + PKG_CRC_OFFSET;
    }

    static constexpr size_t kSize = size_t{256} << 20;

private:
    std::string dir_;
    std::string path_;
    bool ok_ = false;
};

CachedPackage& Package() {
    static CachedPackage package;
    return package;
}

bool Ready(benchmark::State& state) {
    if (!Package().ok()) {
        state.SkipWithError("cannot create the package file");
        return false;
    }
    return true;
}

void Account(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CachedPackage::kSize));
}

void ReadFile(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Package().ReadOnce());
    }
    Account(state);
}

// What the tool does: one mapped pass feeding the checksum.
void CheckCrc(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(UPDATE_CheckCrc(0, Package().path().c_str()));
    }
    Account(state);
}

// The ways measured and not taken, each over the same cached file.

// read() into one 256 KiB buffer, then the count: the tool's way before (and its fall-back
// for a file that cannot be mapped).
uint32_t ReadThenCount(int fd) {
    uint32_t crc = PKG_CRC_INIT;
    const PKG_SCAN_READER_S reader{PKG_CRC_OFFSET, [&crc](const uint8_t* data, size_t length) {
                                       crc = FUNC_CountCrc(data, length, crc);
                                   }};
    (void)PKG_ScanFile(fd, {&reader, 1}, PKG_SCAN_READ_ONLY);
    return crc;
}

// Two threads over a pair of 256 KiB buffers: one reads the next piece while the other
// counts the last one.
uint32_t TwoThreads(int fd) {
    std::unique_ptr<uint8_t[]> buffers(new uint8_t[2 * PKG_IO_CHUNK]);
    std::counting_semaphore<2> empty(2);
    std::counting_semaphore<2> full(0);
    ssize_t lengths[2] = {};
    (void)lseek(fd, PKG_CRC_OFFSET, SEEK_SET);
    std::thread reader([&] {
        for (int i = 0;; i ^= 1) {
            empty.acquire();
            lengths[i] = read(fd, buffers.get() + i * PKG_IO_CHUNK, PKG_IO_CHUNK);
            full.release();
            if (lengths[i] <= 0) {
                return;
            }
        }
    });
    uint32_t crc = PKG_CRC_INIT;
    for (int i = 0;; i ^= 1) {
        full.acquire();
        if (lengths[i] <= 0) {
            break;
        }
        crc = FUNC_CountCrc(buffers.get() + i * PKG_IO_CHUNK, static_cast<size_t>(lengths[i]), crc);
        empty.release();
    }
    reader.join();
    return crc;
}

// The whole file mapped at once (file pages of the whole package in the process, and on the
// 32-bit recorder as much address space).
uint32_t MapWhole(int fd) {
    const size_t size = static_cast<size_t>(lseek(fd, 0, SEEK_END));
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        return 0;
    }
    (void)madvise(map, size, MADV_SEQUENTIAL);
    const uint32_t crc = FUNC_CountCrc(static_cast<const uint8_t*>(map) + PKG_CRC_OFFSET, size - PKG_CRC_OFFSET,
                                       PKG_CRC_INIT);
    munmap(map, size);
    return crc;
}

// Windows of window bytes, each mapped with its pages filled in at once (MAP_POPULATE) or
// faulted in as they are read.
template <size_t window, bool populate>
uint32_t MapWindows(int fd) {
    const size_t size = static_cast<size_t>(lseek(fd, 0, SEEK_END));
    uint32_t crc = PKG_CRC_INIT;
    for (size_t at = 0; at < size; at += window) {
        const size_t length = std::min(window, size - at);
        void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED | (populate ? MAP_POPULATE : 0), fd,
                         static_cast<off_t>(at));
        if (map == MAP_FAILED) {
            return 0;
        }
        const size_t skip = at == 0 ? PKG_CRC_OFFSET : 0;
        crc = FUNC_CountCrc(static_cast<const uint8_t*>(map) + skip, length - skip, crc);
        munmap(map, length);
    }
    return crc;
}

template <uint32_t (*way)(int)>
void Rejected(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    for (auto _ : state) {
        const int fd = open(Package().path().c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(way(fd));
        close(fd);
    }
    Account(state);
}

BENCHMARK(ReadFile)->Name("file256MiB/read_only")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(CheckCrc)->Name("file256MiB/UPDATE_CheckCrc")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Rejected<ReadThenCount>)->Name("file256MiB/rejected/read_then_count")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(Rejected<TwoThreads>)->Name("file256MiB/rejected/two_threads")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(Rejected<MapWhole>)->Name("file256MiB/rejected/map_whole_file")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(Rejected<MapWindows<PKG_IO_CHUNK, false>>)
    ->Name("file256MiB/rejected/map_256KiB_windows")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(Rejected<MapWindows<SYS_MAP_WINDOW, true>>)
    ->Name("file256MiB/rejected/map_4MiB_windows_populated")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// Prints the runs as usual, then the checksum test against the plain read, as a ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") {
                continue;
            }
            const std::string name = run.run_name.function_name;
            if (name == "file256MiB/read_only") {
                read_ = run.GetAdjustedRealTime();
            } else if (name.rfind("file256MiB/", 0) == 0) {
                others_.emplace_back(name, run.GetAdjustedRealTime());
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (read_ <= 0) {
            return;
        }
        std::printf("\nagainst a plain read() of the same cached file (%.1f ms):\n", read_);
        for (const auto& [name, time] : others_) {
            std::printf("  %-48s %6.1f ms  ratio %.2f%s\n", name.c_str(), time, time / read_,
                        name == "file256MiB/UPDATE_CheckCrc" ? (time <= read_ ? "  (target <= 1.00: met)"
                                                                              : "  (target <= 1.00: NOT met)")
                                                             : "");
        }
    }

private:
    double read_ = 0;
    std::vector<std::pair<std::string, double>> others_;
};

}  // namespace

int main(int argc, char** argv) {
    RegisterPaths();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::printf("FUNC_CountCrc uses: %s\n", PKG_CrcPathName());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
