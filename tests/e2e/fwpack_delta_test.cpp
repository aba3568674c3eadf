// fwpack delta, apply, and what info and verify say of a delta, as a release engineer runs
// them: the delta rebuilds NEW byte for byte from OLD and nothing else, it is judged before it
// is published, and OUT appears only when it is proved.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <functional>
#include <map>

#include "common/profile.h"
#include "package/crc.h"
#include "package/delta_format.h"
#include "package/package_format.h"
#include "package/package_writer.h"
#include "package/signature.h"
#include "support/files.h"
#include "support/json_reader.h"
#include "support/keys.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Drives the fwpack program as a child process and judges it by exit status, output text and the
// files it leaves. The fixture writes an OLD and a NEW package into a fresh folder for each test,
// and MakeDelta turns them into the delta that apply, info and verify then read, so it has to run
// before them. Two parameterized suites build on the same fixture: one edits the bytes of a
// finished delta before verify, the other feeds unsuitable inputs or options to delta and apply.
// Expected sizes and versions come from the packages that SetUp writes.
const DEVICE_PROFILE_S* Profile8() { return UPDATE_FindProfile(8)->pstProfile; }

// Overwrites 8 bytes in the middle of each stride and keeps the length. With 60000 bytes and a
// stride of 6000 the runs start at 3000, 9000 and so on up to 57000, ten runs or 80 bytes. The
// stride must not be 0, or the loop never advances.
std::vector<uint8_t> Changed(std::vector<uint8_t> bytes, size_t stride, uint8_t with) {
    for (size_t i = stride / 2; i + 8 < bytes.size(); i += stride) {
        std::fill(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i) + 8, with);
    }
    return bytes;
}

// The folder of a test and its packages (public: the case tables name them).
class FwpackDelta : public ::testing::Test {
public:
    // The paths below are built from dir in their initializers, so dir has to stay declared before
    // them.
    TempDir dir{"fd"};
    std::string oldPath = dir / "old.bin";
    std::string newPath = dir / "new.bin";
    std::string deltaPath = dir / "delta.bin";

protected:
    // OLD: kernel, program, update tool. NEW: the kernel and the program changed here and there,
    // an ActiveX image OLD does not carry, the same update tool.
    void SetUp() override {
        Write(oldPath, "B1A21P00", PatternBytes(60000, 1), PatternBytes(90000, 2), {});
        Write(newPath, "B1A22P00", Changed(PatternBytes(60000, 1), 6000, 7), Changed(PatternBytes(90000, 2), 9000, 8),
              PatternBytes(20000, 3));
    }
    // Builds a package from the given images plus an update tool that is the same in every
    // package. An empty activex vector leaves that image out, which is how OLD comes to lack it.
    static void Write(const std::string& path, const std::string& pub, const std::vector<uint8_t>& kernel,
                      const std::vector<uint8_t>& program, const std::vector<uint8_t>& activex) {
        PKG_DESC_S desc;
        // The word "inner" is part of the version itself, so info, which puts its own "inner" in
        // front, prints "inner inner B1A21P00".
        desc.strInner = "inner " + pub;
        desc.strPub = pub;
        desc.boards = {"NVR-N8-NAND"};
        desc.images = {PKG_SlotImage(Profile8(), PROFILE_SLOT_KERNEL, kernel),
                       PKG_SlotImage(Profile8(), PROFILE_SLOT_PROGRAM, program),
                       PKG_UpdateToolImage(Profile8(), PatternBytes(30000, 4))};
        if (!activex.empty()) {
            desc.images.push_back(PKG_SlotImage(Profile8(), PROFILE_SLOT_ACTIVEX, activex));
        }
        std::string error;
        ASSERT_EQ(PKG_WriteFile(path, desc, &error), 0) << error;
    }
    RunResult Fwpack(const std::vector<std::string>& words) const {
        std::vector<std::string> argv = {FWPACK_BIN};
        argv.insert(argv.end(), words.begin(), words.end());
        return RunProgram(argv);
    }
    // Writes to the same deltaPath on each call, so a second call in a test replaces the first
    // delta. The options go after the fixed words.
    void MakeDelta(const std::vector<std::string>& options = {}) const {
        std::vector<std::string> words = {"delta", oldPath, newPath, "-o", deltaPath};
        words.insert(words.end(), options.begin(), options.end());
        const RunResult made = Fwpack(words);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
    }
};

TEST_F(FwpackDelta, ApplyRebuildsNewByteForByte) {
    MakeDelta();
    const RunResult applied = Fwpack({"apply", oldPath, deltaPath, "--out", dir / "rebuilt.bin"});
    ASSERT_EQ(applied.status, 0) << applied.out << applied.err;
    EXPECT_EQ(applied.out, dir / "rebuilt.bin" + ": B1A22P00 (inner B1A22P00) rebuilt, " +
                               std::to_string(fs::file_size(newPath)) + " bytes\n");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both packages byte by byte.
    EXPECT_TRUE(ReadBytes(dir / "rebuilt.bin") == ReadBytes(newPath));
    // The changed images travel as patches, a small part of what they are.
    EXPECT_LT(fs::file_size(deltaPath), fs::file_size(newPath) / 3);
}

TEST_F(FwpackDelta, ApplyWithAnotherOldWritesNothing) {
    MakeDelta();
    const std::string other = dir / "other.bin";
    // Same versions and same kernel as OLD; only three runs of 8 bytes in the program are
    // overwritten, at 15000, 45000 and 75000. The version strings cannot give it away, so the
    // refusal has to come from the image's content.
    Write(other, "B1A21P00", PatternBytes(60000, 1), Changed(PatternBytes(90000, 2), 30000, 9), {});
    const RunResult applied = Fwpack({"apply", other, deltaPath, "-o", dir / "rebuilt.bin"});
    EXPECT_EQ(applied.status, 1);
    EXPECT_NE(applied.err.find(other + " is not the package the delta was made from (B1A21P00, inner B1A21P00): "
                                       "its program image differs"),
              std::string::npos)
        << applied.err;
    EXPECT_FALSE(fs::exists(dir / "rebuilt.bin"));
    // Temporary files are recognized by a leading dot, so one left behind by the refused apply is
    // caught here although rebuilt.bin is absent.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().filename().string().front(), '.') << "a temporary file is left: " << entry.path();
    }
}

TEST_F(FwpackDelta, InfoSaysFromWhichVersionToWhichAndWhatEachImageIs) {
    MakeDelta();
    const RunResult text = Fwpack({"info", deltaPath});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("  (delta package)\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("delta: from B1A21P00 (inner inner B1A21P00) to B1A22P00 (inner inner B1A22P00), "
                            "profile 8\n"),
              std::string::npos)
        << text.out;
    // The number is the length of the kernel image in NEW, not the size of its patch.
    EXPECT_NE(text.out.find("  3 kernel               patch       60000 "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("kernel image on /dev/mtd4, 60000 bytes\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  5 activex              whole       20000 "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  8 update_tool          whole       30000 "), std::string::npos) << text.out;

    const RunResult json = Fwpack({"info", "--json", deltaPath});
    ASSERT_EQ(json.status, 0) << json.err;
    std::string error;
    const nlohmann::json parsed = ParseJson(json.out, &error);
    ASSERT_FALSE(parsed.is_discarded()) << error;
    const nlohmann::json& delta = parsed["delta"];
    EXPECT_EQ(delta["damaged"], nullptr);
    EXPECT_EQ(delta["from"]["public_version"], "B1A21P00");
    EXPECT_EQ(delta["to"]["public_version"], "B1A22P00");
    EXPECT_EQ(delta["to"]["size"], fs::file_size(newPath));
    std::map<std::string, std::string> kinds;
    uint64_t covered = 0;
    for (const nlohmann::json& piece : delta["pieces"]) {
        // Each piece has to start where the ones before it end, so a gap, an overlap or a wrong
        // order fails here. Pieces with a null role count toward the length too but get no entry
        // in kinds.
        EXPECT_EQ(piece["offset"], covered);
        covered += piece["length"].get<uint64_t>();
        if (!piece["role"].is_null()) {
            kinds[piece["role"]] = piece["kind"];
        }
    }
    EXPECT_EQ(covered, fs::file_size(newPath));  // the pieces make the whole of NEW
    // The whole map is compared, so an unexpected extra role fails as well as a missing one.
    EXPECT_EQ(kinds, (std::map<std::string, std::string>{
                         {"kernel", "patch"}, {"program", "patch"}, {"activex", "whole"}, {"update_tool", "whole"}}));
    // A full package's document is as it always was.
    const RunResult full = Fwpack({"info", "--json", newPath});
    EXPECT_FALSE(ParseJson(full.out, &error).contains("delta")) << full.out;
}

// The delta's bytes changed after it was made, its checksum written again where asked.
struct VerifyCase {
    const char* name;
    std::function<void(std::vector<uint8_t>*)> change;
    bool fixChecksum;
    int status;
    const char* finding;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class FwpackDeltaVerify : public FwpackDelta, public ::testing::WithParamInterface<VerifyCase> {};

// Reads from the package table where the delta's own data starts, so a case can address a field
// relative to it.
uint64_t Body(const std::vector<uint8_t>& delta) {
    return PKG_DecodeEntry(delta.data() + PKG_TABLE_OFFSET + PKG_DELTA_POSITION * PKG_ENTRY_LEN).FileOffset;
}

TEST_P(FwpackDeltaVerify, JudgesTheDelta) {
    const VerifyCase& c = GetParam();
    MakeDelta();
    std::vector<uint8_t> bytes = ReadBytes(deltaPath);
    // A std::function made from nullptr is empty, and calling it would throw.
    if (c.change) {
        c.change(&bytes);
    }
    if (c.fixChecksum) {
        // This has to follow the change, so that the new checksum covers the edited bytes and
        // verify goes on to report the damage in the pieces instead of a checksum mismatch.
        ASSERT_TRUE(PKG_RewriteCrcSum(bytes.data(), FUNC_CountCrc(bytes.data() + PKG_CRC_OFFSET,
                                                                  bytes.size() - PKG_CRC_OFFSET, 0xFFFFFFFF)));
    }
    WriteBytes(deltaPath, bytes);
    const RunResult verify = Fwpack({"verify", deltaPath});
    EXPECT_EQ(verify.status, c.status) << verify.out << verify.err;
    EXPECT_NE(verify.out.find(c.finding), std::string::npos) << verify.out;
}

// The two update tool cases make the same edit, one bit in the 20th byte from the end, and differ
// only in the checksum: mended, the damaged piece is reported; stale, the mismatch is. The board
// case copies 16 bytes: 11 letters, four written zeros and the literal's own terminator. The names
// become test names, so they must be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Deltas, FwpackDeltaVerify,
    ::testing::Values(
        VerifyCase{"AsMade", nullptr, false, 0, ": OK (checksum "},
        VerifyCase{"ByteOfTheUpdateToolsFrame", [](auto* b) { (*b)[b->size() - 20] ^= 4; }, true, 1,
                   "error: the delta is damaged: piece "},
        VerifyCase{"ByteOfTheUpdateToolsFrameChecksumStale", [](auto* b) { (*b)[b->size() - 20] ^= 4; }, false, 1,
                   "error: checksum mismatch"},
        VerifyCase{"PieceCountChanged", [](auto* b) { COM_PutLe32(b->data() + Body(*b) + 16, 200); }, true, 1,
                   "error: the delta is damaged: piece 0 has a frame outside the delta"},
        VerifyCase{"ABoardNamed",
                   [](auto* b) { std::memcpy(b->data() + PKG_COMPAT_OFFSET, "NVR-N8-NAND\0\0\0\0", 16); }, false, 1,
                   "error: a delta's board list must be '(delta package)' alone"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FwpackDelta, SignedDeltaVerifiesWithItsKey) {
    TempDir keys{"ky"};
    const TestKey release = WriteTestKey(keys.path(), "release", 1);
    MakeDelta({"--sign-key", release.privatePem});
    EXPECT_EQ(Fwpack({"verify", deltaPath, "--key", release.publicPem}).status, 0);
    const RunResult applied = Fwpack({"apply", oldPath, deltaPath, "-o", dir / "rebuilt.bin"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_TRUE(ReadBytes(dir / "rebuilt.bin") == ReadBytes(newPath));
    // The unsigned delta replaces the signed one at the same path, so verify with the key now
    // gives 4 instead of 0.
    MakeDelta();
    EXPECT_EQ(Fwpack({"verify", deltaPath, "--key", release.publicPem}).status, 4);
}

struct RefusedCase {
    const char* name;
    // The words are built by a function because the paths exist only once the fixture has made its
    // folder, long after the table is set up.
    std::function<std::vector<std::string>(const FwpackDelta&)> words;
    int status;
    const char* message;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class FwpackDeltaRefused : public FwpackDelta, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(FwpackDeltaRefused, WritesNoDelta) {
    std::vector<uint8_t> damaged = ReadBytes(newPath);
    // One flipped bit with the checksum left stale makes a NEW that must be refused as a checksum
    // mismatch.
    damaged.back() ^= 1;
    WriteBytes(dir / "damaged.bin", damaged);
    // DeltaAsNew needs a finished delta as its input; the other cases do not read it.
    MakeDelta();
    const RunResult r = Fwpack(GetParam().words(*this));
    EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    // The cases that name an output all use out.bin, so a new case has to do the same for this
    // check to mean anything.
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
}

// Status 1 stands for an input file that is refused, status 2 for a wrong command line: a missing
// OUT, or level 20, one above the highest allowed.
INSTANTIATE_TEST_SUITE_P(
    Inputs, FwpackDeltaRefused,
    ::testing::Values(
        RefusedCase{"DamagedNew",
                    [](const FwpackDelta& f) {
                        return std::vector<std::string>{"delta", f.oldPath, f.dir / "damaged.bin", "-o", f.dir / "out.bin"};
                    },
                    1, "damaged.bin: checksum mismatch"},
        RefusedCase{"DeltaAsNew",
                    [](const FwpackDelta& f) {
                        return std::vector<std::string>{"delta", f.oldPath, f.deltaPath, "-o", f.dir / "out.bin"};
                    },
                    1, "is a delta package itself"},
        RefusedCase{"ApplyAFullPackage",
                    [](const FwpackDelta& f) {
                        return std::vector<std::string>{"apply", f.oldPath, f.newPath, "-o", f.dir / "out.bin"};
                    },
                    1, "new.bin is not a delta package"},
        RefusedCase{"NoOut",
                    [](const FwpackDelta& f) { return std::vector<std::string>{"delta", f.oldPath, f.newPath}; }, 2,
                    "--out OUT is required"},
        RefusedCase{"LevelOutOfRange",
                    [](const FwpackDelta& f) {
                        return std::vector<std::string>{"delta", f.oldPath, f.newPath, "-o", f.dir / "out.bin",
                                                        "--level", "20"};
                    },
                    2, "--level wants a number from 1 to 19"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
