// The package checksum against the byte-at-a-time table and memcpy (every path this
// processor offers, side by side), and the checksum test over a cached 256 MiB package
// against a plain read of the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "package/crc.h"
#include "package/package_format.h"
#include "package/package_reader.h"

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

void ReadFile(benchmark::State& state) {
    if (!Package().ok()) {
        state.SkipWithError("cannot create the package file");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Package().ReadOnce());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CachedPackage::kSize));
}

void CheckCrc(benchmark::State& state) {
    if (!Package().ok()) {
        state.SkipWithError("cannot create the package file");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(UPDATE_CheckCrc(0, Package().path().c_str()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CachedPackage::kSize));
}

BENCHMARK(ReadFile)->Name("file256MiB/read_only")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(CheckCrc)->Name("file256MiB/UPDATE_CheckCrc")->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    RegisterPaths();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::printf("FUNC_CountCrc uses: %s\n", PKG_CrcPathName());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
