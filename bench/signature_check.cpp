// The signature check of a cached 100 MB signed package (one read feeding the SHA-256
// digest and the package checksum, then one Ed25519 verification) next to the checksum
// test alone and a plain SHA-256 pass over the same file. Target: the signature check
// costs no more than one digest pass plus 10 %. The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/profile.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "package/package_writer.h"
#include "package/signature.h"
#include "platform/unique_fd.h"

namespace {

// A temporary package is built, signed with a freshly generated key and written to disk, and then
// three benchmarks time passes over that one file. They share it through Package(), whose first
// call does the building ahead of the timed loop of the benchmark that makes it. If the set-up
// fails, ok() stays false and the benchmarks skip themselves instead of timing a broken file. The
// reporter collects the times by benchmark name, and main divides them once all runs are over.
constexpr size_t kImage = size_t{100} << 20;

std::vector<uint8_t> Pattern(size_t length) {
    std::vector<uint8_t> data(length);
    uint32_t seed = 1;
    // The arithmetic wraps modulo 2^32, so the same bytes come out on every run. The top byte is
    // taken because the low bits of such a generator repeat after short periods. The first step
    // gives 1664525 + 1013904223 = 1015568748, whose top byte is 60.
    for (uint8_t& byte : data) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    return data;
}

class SignedPackage {
public:
    // Each failed step returns early with ok_ still false, and the object remains usable for
    // asking ok().
    SignedPackage() {
        char templ[] = "/tmp/sgbenchXXXXXX";
        if (mkdtemp(templ) == nullptr) {
            return;
        }
        dir_ = templ;
        path_ = dir_ + "/Program.bin";
        const std::string keyPath = dir_ + "/release.pem";
        EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        FILE* keyFile = pkey != nullptr ? std::fopen(keyPath.c_str(), "w") : nullptr;
        const bool written = keyFile != nullptr &&
                             PEM_write_PrivateKey(keyFile, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (keyFile != nullptr) {
            // Closing flushes the buffered PEM text, which must be on disk before the key is
            // loaded from the same path below.
            std::fclose(keyFile);
        }
        EVP_PKEY_free(pkey);
        std::string error;
        PKG_SIGNING_KEY_T key = written ? PKG_LoadSigningKey(keyPath, &error) : nullptr;
        std::ifstream pem(keyPath);
        // The public key is parsed from the same file as the signing key, so the two belong
        // together.
        const std::string text((std::istreambuf_iterator<char>(pem)), std::istreambuf_iterator<char>());
        PKG_PUBLIC_KEY_S pub;
        if (!key || !PKG_ParsePublicKey(text, &pub, &error)) {
            return;
        }
        keys_.push_back(pub);

        const DEVICE_PROFILE_S* profile = nullptr;
        (void)COM_SelectDeviceProfileKey(8, &profile);
        PKG_DESC_S desc;
        desc.strInner = "5.21.00.0001";
        desc.strPub = "B1A21P00";
        desc.boards = {"NVR-N8-NAND"};
        desc.images.push_back(PKG_SlotImage(profile, PROFILE_SLOT_PROGRAM, Pattern(kImage)));
        std::vector<uint8_t> bytes;
        if (PKG_Build(desc, &bytes, &error) != 0 || PKG_SignBuffer(&bytes, *key, &error) != 0) {
            return;
        }
        // Read from the finished, signed bytes, so the expected sum is the one that the file's own
        // head carries.
        crc_ = PKG_ParseCrcSum(PKG_SplitHead(PKG_HeadText(bytes.data(), bytes.size())).strCrcSum);
        FILE* file = std::fopen(path_.c_str(), "wb");
        // A short write, for example on a full /tmp, leaves ok_ false.
        ok_ = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        if (file != nullptr) {
            std::fclose(file);
        }
        size_ = bytes.size();
    }
    ~SignedPackage() {
        // The overload with an error code does not throw; an exception leaving a destructor would
        // end the program.
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
    }
    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }
    const std::vector<PKG_PUBLIC_KEY_S>& keys() const { return keys_; }
    uint32_t crc() const { return crc_; }
    size_t size() const { return size_; }

private:
    std::string dir_;
    std::string path_;
    std::vector<PKG_PUBLIC_KEY_S> keys_;
    uint32_t crc_ = 0;
    size_t size_ = 0;
    bool ok_ = false;
};

SignedPackage& Package() {
    static SignedPackage package;
    return package;
}

void CheckCrc(benchmark::State& state) {
    if (!Package().ok()) {
        state.SkipWithError("cannot create the package");
        return;
    }
    for (auto _ : state) {
        // The sum from the package's head is passed in, so 0 means a match; an error set here also
        // keeps the run out of the ratios.
        if (UPDATE_CheckCrc(Package().crc(), Package().path().c_str()) != 0) {
            state.SkipWithError("checksum mismatch");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Package().size()));
}

// One digest pass: the file read through the same 256 KiB buffer into SHA-256 alone.
void Sha256Pass(benchmark::State& state) {
    if (!Package().ok()) {
        state.SkipWithError("cannot create the package");
        return;
    }
    // Allocated once, outside the loop, so that the passes do not pay for it each time.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[PKG_IO_CHUNK]);
    for (auto _ : state) {
        // Opened anew for each pass, so reading starts at offset 0; a descriptor kept from the
        // pass before would already stand at the end of the file.
        UniqueFd fd(open(Package().path().c_str(), O_RDONLY | O_CLOEXEC));
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        for (ssize_t n; (n = read(fd.get(), buffer.get(), PKG_IO_CHUNK)) > 0;) {
            EVP_DigestUpdate(ctx, buffer.get(), static_cast<size_t>(n));
        }
        unsigned char digest[32];
        unsigned length = 0;
        EVP_DigestFinal_ex(ctx, digest, &length);
        EVP_MD_CTX_free(ctx);
        benchmark::DoNotOptimize(digest[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Package().size()));
}

void CheckSignature(benchmark::State& state) {
    if (!Package().ok()) {
        state.SkipWithError("cannot create the package");
        return;
    }
    for (auto _ : state) {
        UniqueFd fd(open(Package().path().c_str(), O_RDONLY | O_CLOEXEC));
        const PKG_SIG_RESULT_S result = PKG_CheckSignature(fd.get(), Package().keys());
        // Both results of the single read are compared, so a run counts only if the signature is
        // good and the checksum equals the one in the head.
        if (result.eStatus != PKG_SIG_GOOD || result.uiCrc != Package().crc()) {
            state.SkipWithError(("signature check failed: " + result.strReason).c_str());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Package().size()));
}

// These names are the keys that main looks up, so a renamed benchmark must be renamed there too.
BENCHMARK(CheckCrc)->Name("file100MB/UPDATE_CheckCrc")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Sha256Pass)->Name("file100MB/sha256_pass")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(CheckSignature)->Name("file100MB/PKG_CheckSignature")->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's mean time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregates such as mean and median are left out; with repetitions, the last one
            // overwrites those before it.
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                const std::string name = run.benchmark_name();
                // MinTime adds a suffix to the name, so "file100MB/sha256_pass/min_time:2.000" is
                // stored as "file100MB/sha256_pass". A name without the suffix is kept whole.
                times[name.substr(0, name.find("/min_time"))] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double crc = reporter.times["file100MB/UPDATE_CheckCrc"];
    const double sha = reporter.times["file100MB/sha256_pass"];
    const double sig = reporter.times["file100MB/PKG_CheckSignature"];
    // A benchmark that was filtered out or failed has no entry, and the lookup yields 0; no ratio
    // is printed then, which also avoids dividing by zero. With 50 ms for the digest and 54 ms for
    // the signature check, the second line would show 1.08.
    if (crc > 0 && sha > 0 && sig > 0) {
        std::printf("signature check / checksum test alone: %.2f\n", sig / crc);
        std::printf("signature check / one SHA-256 pass:   %.2f (target: at most 1.10)\n", sig / sha);
    }
    return 0;
}
