// Signing with the package tool and keys made by openssl: create --sign-key, sign in place,
// verify --key with its exit statuses, info showing the key, and devsim's trusted keys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "package/package_format.h"
#include "support/io_shim.h"
#include "support/json_reader.h"
#include "support/packages.h"
#include "support/simulated_device.h"

namespace fs = std::filesystem;

namespace {

class FwpackSign : public ::testing::Test {
protected:
    // Declared first because the path strings below are built from it, and members are initialised
    // in the order of their declaration.
    TempDir dir{"fs"};
    std::string release = dir / "release.pem";
    std::string releasePub = dir / "release.pub.pem";
    std::string otherPub = dir / "other.pub.pem";

    void SetUp() override {
        // The commands of the README, as a firmware engineer types them.
        RunResult keys = RunProgram(
            {"/bin/sh", "-c",
             "set -e; cd '" + dir.path() +
                 "'; openssl genpkey -algorithm ed25519 -out release.pem;"
                 " openssl pkey -in release.pem -pubout -out release.pub.pem;"
                 " openssl genpkey -algorithm ed25519 -out other.pem; openssl pkey -in other.pem -pubout -out other.pub.pem"});
        // The script runs under "set -e", so a failure of any openssl command ends it with a
        // non-zero status and stops the test here, before a missing key could cause misleading
        // failures later.
        ASSERT_EQ(keys.status, 0) << keys.err;
        WriteBytes(dir / "uImage", PatternBytes(300000, 1));
    }
    RunResult Fwpack(std::vector<std::string> words) const {
        words.insert(words.begin(), FWPACK_BIN);
        return RunProgram(words);
    }
    // Builds a package with the kernel as its one given image. The extra words go last, and
    // without --sign-key among them the package is unsigned.
    RunResult Create(const std::string& out, std::vector<std::string> extra = {}) const {
        std::vector<std::string> words = {"create", out, "--inner", "5.21.00.0001", "--pub", "B1A21P00",
                                          "--board", "NVR-N8-NAND", "--image", "kernel=" + (dir / "uImage")};
        words.insert(words.end(), extra.begin(), extra.end());
        return Fwpack(words);
    }
};

TEST_F(FwpackSign, VerifyTellsGoodOtherKeyUnsignedAndDamagedApart) {
    const std::string package = dir / "Program.bin";
    ASSERT_EQ(Create(package).status, 0);
    // The exit status alone tells the verdicts apart: 0 for a good signature, 1 for damage, 3 for
    // a signature by another key and 4 for none. Scripts can rely on these numbers, so they are
    // compared exactly.
    EXPECT_EQ(Fwpack({"verify", package, "--key", releasePub}).status, 4);  // not signed
    RunResult info = Fwpack({"info", package});
    EXPECT_NE(info.out.find("signature: unsigned\n"), std::string::npos) << info.out;

    RunResult sign = Fwpack({"sign", package, "--key", release});
    ASSERT_EQ(sign.status, 0) << sign.err;
    RunResult good = Fwpack({"verify", package, "--key", releasePub});
    EXPECT_EQ(good.status, 0) << good.out << good.err;
    EXPECT_NE(good.out.find("signature: good, signed by key "), std::string::npos) << good.out;
    EXPECT_EQ(Fwpack({"verify", package, "--key", otherPub}).status, 3);
    // The matching key comes second on purpose: one fitting key among those given is enough, and a
    // key that does not fit must not end the search.
    EXPECT_EQ(Fwpack({"verify", package, "--key", otherPub, "--key", releasePub}).status, 0);

    // The short key id is the same in every view.
    const std::string id = good.out.substr(good.out.find("signed by key ") + 14, 16);
    // The id is cut from the verify output: 14 is the length of "signed by key ", and the 16
    // characters after it are the short id. The views of sign and info must show the same one.
    EXPECT_NE(sign.out.find("signed by key " + id), std::string::npos) << sign.out;
    EXPECT_NE(Fwpack({"info", package}).out.find("signature: signed by key " + id + "\n"), std::string::npos);
    std::string error;
    const nlohmann::json json = ParseJson(Fwpack({"info", package, "--json"}).out, &error);
    ASSERT_FALSE(json.is_discarded()) << error;
    EXPECT_EQ(json["signature"]["short_key_id"], id);
    EXPECT_EQ(json["signature"]["signed"], true);
    // rfind with position 0 can match only at the start, so this checks that the short id is the
    // beginning of the full key id.
    EXPECT_EQ(json["signature"]["key_id"].get<std::string>().rfind(id, 0), 0u);
    EXPECT_EQ(json["table"][15]["role"], "signature");
    // verify --json: the verdict of the signature beside the findings.
    const RunResult checked = Fwpack({"verify", package, "--json", "--key", releasePub});
    EXPECT_EQ(checked.status, 0) << checked.out;
    const nlohmann::json verdict = ParseJson(checked.out, &error);
    ASSERT_FALSE(verdict.is_discarded()) << error;
    // Compares the whole object, so a key added to or dropped from the signature verdict fails
    // here. A good signature still carries "reason", as null.
    EXPECT_EQ(verdict["signature"], nlohmann::json({{"signed", true},
                                                    {"key_id", json["signature"]["key_id"]},
                                                    {"short_key_id", id},
                                                    {"status", "good"},
                                                    {"reason", nullptr}}));
    EXPECT_EQ(verdict["ok"], true);
    EXPECT_EQ(ParseJson(Fwpack({"verify", package, "--json", "--key", otherPub}).out, &error)["signature"]["status"],
              "other_key");

    // One byte of the kernel changed, with the checksum mended to match: only the
    // signature tells.
    std::vector<uint8_t> bytes = ReadBytes(package);
    // Byte 4366 lies behind the 4096 bytes of head and table, inside the kernel image, so the
    // change touches content that the signature covers.
    bytes[4356 + 10] ^= 1;
    WriteBytes(dir / "tampered.bin", bytes);
    ASSERT_EQ(Fwpack({"sign", dir / "tampered.bin", "--key", release, "--out", dir / "resigned.bin"}).status, 0);
    std::vector<uint8_t> resigned = ReadBytes(dir / "resigned.bin");
    // Signing the changed file into resigned.bin is only a way to get a head with a fitting
    // checksum. The first 256 bytes go back into the changed package, which keeps its old
    // signature, so verify has to find the damage through the signature.
    std::copy(resigned.begin(), resigned.begin() + 256, bytes.begin());  // its crcSum
    WriteBytes(dir / "tampered.bin", bytes);
    RunResult damaged = Fwpack({"verify", dir / "tampered.bin", "--key", releasePub});
    EXPECT_EQ(damaged.status, 1) << damaged.out;
    EXPECT_NE(damaged.out.find("DAMAGED: the bytes do not match the signature"), std::string::npos) << damaged.out;
}

TEST_F(FwpackSign, CreateSignsAsItWritesAndSignLeavesAFailedFileWhole) {
    const std::string package = dir / "Program.bin";
    RunResult created = Create(package, {"--sign-key", release});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(Fwpack({"verify", package, "--key", releasePub}).status, 0);
    // Signing twice gives the same bytes: one signature, replaced.
    const std::vector<uint8_t> once = ReadBytes(package);
    // Ed25519 signatures have no random part, so the same key over the same content gives the same
    // bytes. A second signature added beside the first, or one computed over the first, would
    // change the file.
    ASSERT_EQ(Fwpack({"sign", package, "--key", release}).status, 0);
    EXPECT_TRUE(ReadBytes(package) == once);

    // A public key cannot sign; the package stays as it was, no temporary file is left.
    RunResult refused = Fwpack({"sign", package, "--key", releasePub});
    // Status 1 stands for a key or file that cannot be used, while the call without any key at the
    // end of this test is a wrong command line and gives 2.
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("no PEM private key"), std::string::npos) << refused.err;
    EXPECT_TRUE(ReadBytes(package) == once);
    // A file that is no package either.
    WriteFileText(dir / "notes.bin", "not a package");
    EXPECT_EQ(Fwpack({"sign", dir / "notes.bin", "--key", release}).status, 1);
    EXPECT_EQ(ReadFileText(dir / "notes.bin"), "not a package");
    // Temporary files are recognised by a leading dot in their name. The loop runs after both
    // refused signings, so it covers what either of them could have left in the directory.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();  // a temporary file
    }
    EXPECT_EQ(Fwpack({"sign", package}).status, 2);  // no key
}

// A package that another writer cuts short while sign reads it: the missing bytes are an
// error, never zeros or stale bytes under a good signature. OUT is not made, the package
// is not replaced, no temporary file is left.
TEST_F(FwpackSign, AnInputThatShrinksWhileItIsReadIsRefused) {
    if (!IoShimAvailable()) {
        GTEST_SKIP() << "no library to preload into " << FWPACK_BIN << " (a cross build runs the host's fwpack)";
    }
    const std::string package = dir / "Program.bin";
    for (const bool inPlace : {false, true}) {
        ASSERT_EQ(Create(package).status, 0);
        const std::vector<uint8_t> bytes = ReadBytes(package);
        ASSERT_GT(bytes.size(), 200000u);
        std::vector<std::string> words = {FWPACK_BIN, "sign", package, "--key", release};
        if (!inPlace) {
            words.insert(words.end(), {"--out", dir / "signed.bin"});
        }
        const std::string trace = dir / ("trace" + std::to_string(inPlace));
        // Cut inside the images: the head and the table are read whole.
        const RunResult run = RunProgram(words, IoShimEnv(trace, "100000:" + package));
        ASSERT_EQ(IoShimTrace(trace).at(0), "loaded");
        EXPECT_EQ(run.status, 1) << inPlace << run.out;
        EXPECT_EQ(run.err, "fwpack: cannot read " + package + ": the file ended early\n") << inPlace;
        EXPECT_TRUE(ReadBytes(package) == std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100000)) << inPlace;
        EXPECT_FALSE(fs::exists(dir / "signed.bin"));
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();  // a temporary file
        }
    }
}

// An entry that points into the head or the table is refused, and the package stays whole.
TEST_F(FwpackSign, AnEntryIntoTheHeadIsRefused) {
    const std::string package = dir / "Program.bin";
    ASSERT_EQ(Create(package).status, 0);
    std::vector<uint8_t> bytes = ReadBytes(package);
    COM_PutLe32(bytes.data() + PKG_TABLE_OFFSET + 3 * PKG_ENTRY_LEN + 132, 256);  // the kernel's FileOffset
    WriteBytes(package, bytes);
    const RunResult run = Fwpack({"sign", package, "--key", release});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "fwpack: " + package +
                           ": cannot be signed: entry 3 (offset 256, length 300000) lies outside the package's "
                           "images: fix the package first\n");
    EXPECT_TRUE(ReadBytes(package) == bytes);
}

TEST_F(FwpackSign, DevsimTrustsTheKeysItIsGiven) {
    SimulatedDevice device({"--compact", "--trusted-key", releasePub, "--trusted-key", otherPub});
    EXPECT_TRUE(fs::exists(device / "etc/update/keys/release.pub.pem"));
    EXPECT_TRUE(fs::exists(device / "etc/update/keys/other.pub.pem"));
    TempDir root{"dv"};
    RunResult refused = RunProgram({DEVSIM_BIN, "create", root.path(), "--compact", "--trusted-key", release});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find(": no PEM public key"), std::string::npos) << refused.err;

    // The device takes the package fwpack signed.
    const std::string packageDir = device / "tmp/pkg";
    fs::create_directories(packageDir);
    ASSERT_EQ(Create(packageDir + "/Program.bin", {"--sign-key", release, "--update-tool", UPDATE_BIN}).status, 0);
    RunResult r = device.Update({"-local", packageDir, "uImage", "-wait"}, {"UPDATE_SIM_SPEEDUP=20"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    RunResult verify = RunProgram({DEVSIM_BIN, "verify", device.path(), packageDir + "/Program.bin", "kernel"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

}  // namespace
