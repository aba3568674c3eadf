// The package tool as a firmware engineer runs it: verify judging packages as the device
// would, info and verify as JSON, extract, create from a manifest, the command-line
// conventions, files that appear whole or not at all, and memory that does not grow with
// the package.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>

#include "common/profile.h"
#include "package/crc.h"
#include "package/package_file.h"
#include "package/package_format.h"
#include "package/package_writer.h"
#include "support/io_shim.h"
#include "support/json_reader.h"
#include "support/keys.h"
#include "support/servers.h"
#include "support/simulated_device.h"

namespace fs = std::filesystem;

namespace {

// The lookup result is dereferenced at once, so key 8 has to stay a built-in profile; the helpers
// that place images take their table positions from it.
const DEVICE_PROFILE_S* Profile8() { return UPDATE_FindProfile(8)->pstProfile; }

// A package an "all" update applies completely: kernel (position 3, 5000 bytes at 4096),
// program (4, 7000 at 9096), ActiveX (5, 3000 at 16096), update tool (8, 100 at 19096);
// 11 entries, 19196 bytes.
PKG_DESC_S GoodPackage() {
    // The order of this list is part of the contract with the tests: they reach images by index, 0
    // for the kernel, 1 for the program, 2 for ActiveX and 3 for the update tool. A new image
    // belongs at the end, otherwise cases that clear, erase or compare by index would act on
    // another image.
    PKG_DESC_S desc;
    desc.strInner = "5.21.00.0001";
    desc.strPub = "B1A21P00";
    desc.boards = {"NVR-N8-NAND"};
    desc.images = {PKG_SlotImage(Profile8(), PROFILE_SLOT_KERNEL, PatternBytes(5000, 1)),
                   PKG_SlotImage(Profile8(), PROFILE_SLOT_PROGRAM, PatternBytes(7000, 2)),
                   PKG_SlotImage(Profile8(), PROFILE_SLOT_ACTIVEX, PatternBytes(3000, 3)),
                   PKG_UpdateToolImage(Profile8(), PatternBytes(100, 4))};
    // The last image stands at position 8, yet the table must reach position 10, because profile 8
    // reads that far. The minimum keeps the count at 11, so the untouched package gives no finding
    // about its count.
    desc.uiMinCount = PKG_MinimumCount(Profile8());
    return desc;
}

// Overwrites four bytes in place and never grows the vector, so the caller must pass an offset
// with at least four bytes behind it.
void PutLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { COM_PutLe32(bytes.data() + at, value); }

// Gives the digest as 64 lowercase hex digits, computed here with the crypto library directly, so
// that what fwpack prints is compared with an independent result.
std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // Two hex digits and the terminating zero that snprintf adds.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}
// Byte offset in the package of one field of one table entry. The patches use it to change a built
// package without rebuilding it: the length of entry 3, for example, is at PKG_TABLE_OFFSET + 3 *
// PKG_ENTRY_LEN + 128.
size_t EntryField(uint32_t position, size_t field) { return PKG_TABLE_OFFSET + position * PKG_ENTRY_LEN + field; }
// Offsets counted from the start of an entry. The length takes four bytes, so the data offset
// follows it directly at 132.
constexpr size_t kLength = 128;
constexpr size_t kOffset = 132;

// Must match the tool's own spelling of a checksum, eight uppercase digits with leading zeros,
// since the result is pasted into lines that are compared exactly: 0 becomes 0x00000000.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
    return text;
}

// One run of verify: the good package is changed by describe, built, changed again by patch,
// written to a file and judged. The two hooks differ in what the writer does with the change:
// after describe it lays out the images and counts the checksum afresh, whereas a patch leaves the
// rest of the package as it was built.
struct VerifyCase {
    const char* name;
    // Empty when nothing is to change; the test checks it before the call.
    std::function<void(PKG_DESC_S&)> describe;       // changes to the good package's description
    // Runs on the finished bytes, for states the writer would not produce. The checksum stored in
    // the head is not counted again, so a change from byte 4096 on makes it wrong, while a change
    // in the head or the table leaves it right.
    std::function<void(std::vector<uint8_t>&)> patch;  // changes to its bytes
    std::vector<std::string> before;                 // words before PKG
    std::vector<std::string> after;                  // words after PKG
    // Given in the order the tool prints them, since they are joined and compared as one text.
    // {STORED} stands for the checksum of the package before the patch.
    std::vector<std::string> findings;               // exact lines; {CRC} is the counted checksum
    // 1 when there is an error, or a warning under --strict; warnings alone leave it at 0.
    int status;
};

// The good package judged for profile 3, a NOR board: its images go to the chip at their
// flash offset, 0 here, and its table reads three positions more.
const std::vector<std::string> kOnProfile3 = {
    "error: count is 11, below 14: the device reads positions up to 13 and takes those from 11 on as absent",
    "error: entry 3 (kernel.bin) of 5000 bytes (4.9 KiB) at 0x0 does not fit partition \"kernel\" (0x270000 to "
    "0x570000 on the chip) on profile 3: the device refuses the package before anything is erased",
    "error: entry 4 (program.bin) of 7000 bytes (6.8 KiB) at 0x0 does not fit partition \"program\" (0x570000 to "
    "0x14c0000 on the chip) on profile 3: the device refuses the package before anything is erased",
    "error: entry 5 (activex.bin) of 3000 bytes (2.9 KiB) at 0x0 does not fit partition \"ActiveX\" (0x14e0000 to "
    "0x16e0000 on the chip) on profile 3: the device refuses the package before anything is erased"};

// The numbers sit just beyond what they test. Entry 3 starts at 4096, so a length of 20000 ends at
// 24096, past the 19196 bytes of the file. A boot loader of 0xC0001 bytes is 786433, one more than
// the 786432 of profile 8's partition. Patches to the count or the table bring no checksum
// finding, because the checksum starts at byte 4096. The shared list for profile 3 has to be
// defined above this table, as globals in one source file are initialized in order.
const VerifyCase kVerifyCases[] = {
    {"Good", nullptr, nullptr, {}, {}, {}, 0},
    {"EntryPastTheEnd", nullptr, [](auto& b) { PutLe32(b, EntryField(3, kLength), 20000); }, {}, {},
     {"error: entry 3 (kernel.bin) runs past the end of the file: offset 4096 + length 20000 > 19196 bytes",
      "warning: no kernel image (position 3): an update of \"all\" leaves that partition as it is"},
     1},
    {"EntryBelowTheChecksum", nullptr, [](auto& b) { PutLe32(b, EntryField(4, kOffset), 4000); }, {}, {},
     {"error: entry 4 (program.bin) starts at offset 4000, below 4096: its first bytes are outside the checksum",
      "warning: no program image (position 4): an update of \"all\" leaves that partition as it is"},
     1},
    {"EntryAtAnUnreadPosition", [](auto& d) { d.images.push_back({7, "logo.bin", PatternBytes(100, 9), 0}); },
     nullptr, {}, {},
     {"error: entry 7 (logo.bin) carries 100 bytes at position 7, which the device never reads"}, 1},
    {"CountBelowTheProfile", nullptr, [](auto& b) { PutLe32(b, PKG_COUNT_OFFSET, 6); }, {}, {},
     {"error: count is 6, below 11: the device reads positions up to 10 and takes those from 6 on as absent",
      "error: count 6 leaves out entry 8 (update), which the file holds: the device refuses the package as "
      "damaged"},
     1},
    // The hidden entry is found in the first record past the count, and in the only one.
    {"CountHidingTheFirstRecordPastIt", nullptr, [](auto& b) { PutLe32(b, PKG_COUNT_OFFSET, 3); }, {}, {},
     {"error: count is 3, below 11: the device reads positions up to 10 and takes those from 3 on as absent",
      "error: count 3 leaves out entry 3 (kernel.bin), which the file holds: the device refuses the package as "
      "damaged",
      "warning: no kernel image (position 3): an update of \"all\" leaves that partition as it is",
      "warning: no program image (position 4): an update of \"all\" leaves that partition as it is",
      "warning: no ActiveX image (position 5): an update of \"all\" leaves that partition as it is",
      "warning: no ActiveX image and no custom package: an update of \"all\" brings no OEM content",
      "error: the package carries no image that profile 8 writes: the device refuses every update of it (\"carries "
      "none of the requested images\")"},
     1},
    {"CountHidingOnlyTheCustomPackage",
     [](auto& d) { d.images.push_back(PKG_CustomImage(Profile8(), PatternBytes(100, 5))); },
     [](auto& b) { PutLe32(b, PKG_COUNT_OFFSET, 10); }, {}, {},
     {"error: count is 10, below 11: the device reads positions up to 10 and takes those from 10 on as absent",
      "error: count 10 leaves out entry 10 (custom.zip), which the file holds: the device refuses the package as "
      "damaged"},
     1},
    {"CountBelowAnotherProfile", nullptr, nullptr, {"--profile", "3"}, {},
     kOnProfile3,
     1},
    {"ProfileAfterThePackage", nullptr, nullptr, {}, {"--profile", "3"},
     kOnProfile3,
     1},
    {"CountZero", nullptr, [](auto& b) { PutLe32(b, PKG_COUNT_OFFSET, 0); }, {}, {},
     {"error: count is 0: the device refuses the package"}, 1},
    {"PublicVersionOutsideTheGrammar", [](auto& d) { d.strPub = "V1.0"; }, nullptr, {}, {},
     {"error: public version 'V1.0' is refused by the device (\"Invalid img version V1.0\")"}, 1},
    {"PublicVersionEndingInT", [](auto& d) { d.strPub = "V1.0T"; }, nullptr, {}, {}, {}, 0},
    {"EmptyBoardList", [](auto& d) { d.boards.clear(); }, nullptr, {}, {},
     {"error: the compatibility list is empty: no board accepts the package"}, 1},
    {"ImageOfLengthZero", [](auto& d) { d.images[0].data.clear(); }, nullptr, {}, {},
     {"error: entry 3 (kernel.bin) is an image of length 0",
      "warning: no kernel image (position 3): an update of \"all\" leaves that partition as it is"},
     1},
    {"ChecksumMismatch", nullptr, [](auto& b) { b[5000] ^= 0x10; }, {}, {},
     {"error: checksum mismatch: stored {STORED}, counted {CRC}"}, 1},
    {"HeadWithoutCrcSum", nullptr,
     [](auto& b) {
         // The whole head is cleared first, so that no rest of the old text, its checksum field
         // above all, is left behind the shorter one written next.
         std::fill(b.begin(), b.begin() + PKG_HEAD_LEN, 0);
         // Three fields, inner version, note and public version, where a complete head has the
         // checksum as a fourth. The head is outside the checksum, so the counted value is still
         // that of the good package, and only the stored one is taken as 0.
         const std::string head = "5.21.00.0001$fwpack$B1A21P00";
         std::copy(head.begin(), head.end(), b.begin());
     },
     {}, {},
     {"error: the head has no crcSum field: the device expects the checksum 0x00000000",
      "error: checksum mismatch: stored 0x00000000, counted {CRC}"},
     1},
    {"CrcSumWrittenUnsigned",
     [](auto& d) {
         d.images.clear();  // 4096 bytes: the checksum is 0xFFFFFFFF, which the head must give as -1
         // Without an image the table still needs its 11 entries; a lower count would add a
         // finding about positions the device takes as absent.
         d.uiMinCount = 11;
         // Makes the writer put the text below into the head in place of the checksum it counts
         // itself.
         d.bCrcSumOverride = true;
         // This is 0xFFFFFFFF written without a sign. It is above 2147483647, the largest signed
         // 32-bit number, so the device ends up with 0x7FFFFFFF, which differs from the counted
         // 0xFFFFFFFF. The same 32 bits written as a signed number are -1.
         d.strCrcSum = "4294967295";
     },
     nullptr, {}, {},
     {"warning: crcSum 4294967295 is above 2147483647: the device reads it as 2147483647 (0x7FFFFFFF); write -1 "
      "instead",
      "error: checksum mismatch: stored 0x7FFFFFFF, counted 0xFFFFFFFF",
      "warning: no kernel image (position 3): an update of \"all\" leaves that partition as it is",
      "warning: no program image (position 4): an update of \"all\" leaves that partition as it is",
      "warning: no ActiveX image (position 5): an update of \"all\" leaves that partition as it is",
      "warning: no ActiveX image and no custom package: an update of \"all\" brings no OEM content",
      "error: the package carries no image that profile 8 writes: the device refuses every update of it (\"carries "
      "none of the requested images\")"},
     1},
    // What every device refuses, before it erases anything.
    {"NothingButTheUpdateTool", [](auto& d) { d.images.erase(d.images.begin(), d.images.begin() + 3); }, nullptr, {}, {},
     {"warning: no kernel image (position 3): an update of \"all\" leaves that partition as it is",
      "warning: no program image (position 4): an update of \"all\" leaves that partition as it is",
      "warning: no ActiveX image (position 5): an update of \"all\" leaves that partition as it is",
      "warning: no ActiveX image and no custom package: an update of \"all\" brings no OEM content",
      "error: the package carries no image that profile 8 writes: the device refuses every update of it (\"carries "
      "none of the requested images\")"},
     1},
    // A boot loader larger than profile 8's partition, which profile 6's holds: an error for a
    // profile 8 device only.
    {"ImageTooLargeForTheProfileNamed",
     [](auto& d) { d.images.push_back(PKG_SlotImage(Profile8(), PROFILE_SLOT_UBOOT, PatternBytes(0xC0001, 5))); },
     nullptr, {"--profile", "8"}, {},
     {"error: entry 0 (uboot.bin) of 786433 bytes (768.0 KiB) does not fit partition \"uboot\" (786432 bytes) on "
      "profile 8: the device refuses the package before anything is erased"},
     1},
    {"ImageThatAnotherProfileHolds",
     [](auto& d) { d.images.push_back(PKG_SlotImage(Profile8(), PROFILE_SLOT_UBOOT, PatternBytes(0xC0001, 5))); },
     nullptr, {}, {}, {}, 0},
    {"ImageThatNoProfileHolds",
     [](auto& d) { d.images.push_back(PKG_SlotImage(Profile8(), PROFILE_SLOT_UBOOT, PatternBytes(0x480001, 5))); },
     nullptr, {}, {},
     {"warning: entry 0 (uboot.bin) of 4718593 bytes (4.5 MiB) fits the uboot partition of no profile: every device "
      "refuses the package before anything is erased"},
     0},
    {"BoardTheListNames", nullptr, nullptr, {"--board", "NVR-N8-NAND"}, {}, {}, 0},
    {"BoardTheListLacks", nullptr, nullptr, {"--board", "NVR-N9-NAND"}, {},
     {"error: board type NVR-N9-NAND is not among the board types the device examines: it refuses the package "
      "(\"Board type is not compatible.\")"},
     1},
    {"AllKindMissingIsAWarning", [](auto& d) { d.images.erase(d.images.begin() + 2); }, nullptr, {}, {},
     {"warning: no ActiveX image (position 5): an update of \"all\" leaves that partition as it is",
      "warning: no ActiveX image and no custom package: an update of \"all\" brings no OEM content"},
     0},
    {"WarningUnderStrict", [](auto& d) { d.images.erase(d.images.begin() + 1); }, nullptr, {"--strict"}, {},
     {"warning: no program image (position 4): an update of \"all\" leaves that partition as it is"}, 1},
    // The device takes what is not printable ASCII as it is: a warning, never "not a package".
    {"NoteOutsideAscii", [](auto& d) { d.strNote = "caf\xC3\xA9"; }, nullptr, {}, {},
     {"warning: the note 'caf\\xC3\\xA9' holds bytes outside printable ASCII: the device takes them as they are, "
      "other programs may show them otherwise"},
     0},
    {"TabInTheInnerVersion", [](auto& d) { d.strInner = "5.21\t00"; }, nullptr, {}, {},
     {"warning: the inner version '5.21\\x0900' holds bytes outside printable ASCII: the device takes them as they "
      "are, other programs may show them otherwise"},
     0},
    {"BoardOutsideAscii", [](auto& d) { d.boards.push_back("NVR-\xE9"); }, nullptr, {}, {},
     {"warning: board type 2 'NVR-\\xE9' holds bytes outside printable ASCII: the device takes them as they are, "
      "other programs may show them otherwise"},
     0},
    {"BoardPastThe64th", nullptr,
     [](auto& b) {
         // The list starts with the board the good package already names, so the first entry is
         // unchanged and only the ones behind it are new.
         std::string list = "NVR-N8-NAND";  // the writer refuses more than 64: written by hand
         for (int i = 0; i < 64; ++i) {
             // The board types are separated by "$". With B0 to B63 behind the first board the
             // list has 65 entries, so the 65th, the first one past the limit, is B63.
             list += "$B" + std::to_string(i);
         }
         // The compatibility list is ahead of the bytes the checksum covers, so this long list
         // brings its one warning and no checksum mismatch.
         std::copy(list.begin(), list.end(), b.begin() + PKG_COMPAT_OFFSET);
     },
     {}, {}, {"warning: board type 65 (B63) is past the 64th: the device never examines it"}, 0},
};

// GoogleTest finds this function through the type of its argument and prints the case's name in
// messages; without it, it would fall back to a dump of the struct's bytes.
void PrintTo(const VerifyCase& c, std::ostream* out) { *out << c.name; }

class FwpackVerify : public ::testing::TestWithParam<VerifyCase> {};

// Builds the package of the case, runs verify on it and compares three things: the finding lines
// as one exact text, the exit status, and the summary line, which says OK only when the status is
// 0.
TEST_P(FwpackVerify, FindingLinesAndExitStatus) {
    const VerifyCase& c = GetParam();
    TempDir dir("fv");
    PKG_DESC_S desc = GoodPackage();
    if (c.describe) {
        c.describe(desc);
    }
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_EQ(PKG_Build(desc, &bytes, &error), 0) << error;
    // Counted before the patch, so it equals the checksum the writer stored in the head. The size
    // check keeps the subtraction from wrapping around when a package is shorter than the offset
    // the checksum starts at.
    const std::string storedText = bytes.size() >= PKG_CRC_OFFSET ? Hex(FUNC_CountCrc(bytes.data() + PKG_CRC_OFFSET,
                                                                                       bytes.size() - PKG_CRC_OFFSET,
                                                                                       PKG_CRC_INIT))
                                                                  : "";
    if (c.patch) {
        c.patch(bytes);
    }
    // The same range again after the patch: this is what verify must count for itself. In
    // ChecksumMismatch one flipped bit in byte 5000, inside the kernel at 4096 to 9095, makes it
    // differ from the stored value.
    const uint32_t counted =
        FUNC_CountCrc(bytes.data() + PKG_CRC_OFFSET, bytes.size() - PKG_CRC_OFFSET, PKG_CRC_INIT);
    const std::string path = dir / "Program.bin";
    WriteBytes(path, bytes);

    std::vector<std::string> argv = {FWPACK_BIN, "verify"};
    // The words go on both sides of the package path, because options are accepted before and
    // after it.
    argv.insert(argv.end(), c.before.begin(), c.before.end());
    argv.push_back(path);
    argv.insert(argv.end(), c.after.begin(), c.after.end());
    const RunResult result = RunProgram(argv);

    std::string expected;
    // A copy of each line, since the marks are replaced in it and the table of cases is constant.
    for (std::string line : c.findings) {
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{CRC}", Hex(counted)},
                                          std::pair<std::string, std::string>{"{STORED}", storedText}}) {
            // Replaces the first occurrence only, which is enough while a finding names each mark
            // at most once.
            if (const size_t at = line.find(mark); at != std::string::npos) {
                line.replace(at, mark.size(), value);
            }
        }
        expected += line + "\n";
    }
    // The summary is the last text that starts with the package's path, so the search runs from
    // the end; what stands before it is the findings.
    const size_t summary = result.out.rfind(path + ": ");
    ASSERT_NE(summary, std::string::npos) << result.out << result.err;
    // Equality, not a search: a finding that is missing, doubled, out of order or unexpected fails
    // the case.
    EXPECT_EQ(result.out.substr(0, summary), expected);
    EXPECT_EQ(result.status, c.status) << result.out;
    // Compares as many characters as path plus ": OK" has, hence the 4. The verdict and the exit
    // status must agree: a package with warnings alone is OK, and the same warnings under --strict
    // are not.
    EXPECT_EQ(result.out.compare(summary, path.size() + 4, path + ": OK") == 0, c.status == 0) << result.out;
    // Findings are the result of verify and go to standard output; standard error stays empty even
    // for a package that is refused.
    EXPECT_EQ(result.err, "");
}

// The case's name becomes the end of the test's name, so names have to be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Packages, FwpackVerify, ::testing::ValuesIn(kVerifyCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Files that are no package at all are refused by every command that reads one.
TEST(Fwpack, NotAPackageIsRefusedWithItsReason) {
    TempDir dir("fn");
    // Long enough for head and table, so it gets past the length check and is refused for the
    // content of its head.
    WriteBytes(dir / "random.bin", PatternBytes(360000, 5));
    WriteBytes(dir / "zeros.bin", std::vector<uint8_t>(8192, 0));
    WriteBytes(dir / "short.bin", std::vector<uint8_t>(100, 'a'));
    std::vector<uint8_t> noFields(8192, 0);
    // Ten characters and then zeros: the head is not empty, as it is in zeros.bin, but it has no
    // separator either, which leads to the other reason.
    std::fill(noFields.begin(), noFields.begin() + 10, 'x');
    WriteBytes(dir / "nofields.bin", noFields);
    const std::pair<const char*, const char*> cases[] = {
        {"random.bin", "the version head has no \"$\"-separated fields"},
        {"zeros.bin", "the version head is empty"},
        {"short.bin", "100 bytes, shorter than the 4096 bytes of head and table"},
        {"nofields.bin", "the version head has no \"$\"-separated fields"},
    };
    for (const auto& [name, reason] : cases) {
        // The first list is written with its full type because the loop deduces the element type
        // from it; the braces that follow have no type of their own.
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"info"}, {"info", "--json"}, {"verify"}, {"extract", "--all", dir / "x"}}) {
            std::vector<std::string> argv = {FWPACK_BIN};
            argv.insert(argv.end(), words.begin(), words.end());
            // Index 2 is right behind the command word, so the options end up after the file:
            // "info --json" becomes "info FILE --json", and extract gets the package ahead of
            // --all.
            argv.insert(argv.begin() + 2, dir / name);
            const RunResult result = RunProgram(argv);
            EXPECT_EQ(result.status, 1) << name << " " << words[0];
            // Nothing may reach standard output, not even for info --json, so a script that reads
            // it never gets half a view; the reason goes to standard error alone.
            EXPECT_EQ(result.out, "") << name << " " << words[0];
            EXPECT_EQ(result.err, "fwpack: " + (dir / name) + ": not a firmware package: " + reason + "\n");
        }
        // As JSON, the reason is the one finding.
        const RunResult json = RunProgram({FWPACK_BIN, "verify", "--json", dir / name});
        // verify --json differs from the other commands here: the refusal is part of its answer,
        // so it comes as a JSON document on standard output while the status is still 1.
        EXPECT_EQ(json.status, 1) << name;
        std::string error;
        const nlohmann::json parsed = ParseJson(json.out, &error);
        // The parser reports bad input through a discarded value. Stopping here keeps the lookups
        // below from working on one.
        ASSERT_FALSE(parsed.is_discarded()) << error << json.out;
        EXPECT_EQ(parsed["ok"], false) << json.out;
        // array() makes it clear that a list with one object is meant; from braces alone the JSON
        // library chooses between list and object by the shape of the elements.
        EXPECT_EQ(parsed["findings"],
                  nlohmann::json::array({{{"level", "error"}, {"text", std::string("not a firmware package: ") + reason}}}))
            << json.out;
    }
}

// Every key of info --json, read back by another parser: strings are UTF-8, bytes that are
// not (and the backslash) are shown as \xNN, and each role has one spelling.
TEST(Fwpack, InfoJsonParsesBackToThePackage) {
    TempDir dir("fj");
    PKG_DESC_S desc = GoodPackage();
    desc.strNote = "fw\xED\xA0\x80pack";  // a UTF-16 surrogate: no UTF-8 character
    // The quotes are ordinary JSON escapes and come back as they are. The backslash comes back as
    // the four characters \x5C, so a real backslash cannot be mistaken for the start of a shown
    // byte.
    desc.boards.push_back("NVR-\"quoted\"\\back");
    // Covers three outcomes in one name: the backslash becomes \x5C, the byte 0x01 is valid UTF-8
    // and comes back as itself, and 0xFF, which is never valid in UTF-8, becomes the text \xFF.
    desc.images[0].strName = "ker\"nel\\\x01\xff";
    // The dot behind the last escaped byte also ends the escape; a hex digit there would be read
    // as part of it.
    desc.images[1].strName = "programm-\xC3\xBC.bin";  // valid UTF-8 passes as it is
    // A flash offset other than 0, so that a mix-up with the data offset, 9096 for this entry,
    // would show.
    desc.images[1].uiFlashOffset = 0x1EC0000;
    std::vector<uint8_t> bytes;
    ASSERT_EQ(PKG_Build(desc, &bytes, nullptr), 0);
    WriteBytes(dir / "Program.bin", bytes);
    const uint32_t crc = FUNC_CountCrc(bytes.data() + PKG_CRC_OFFSET, bytes.size() - PKG_CRC_OFFSET, PKG_CRC_INIT);
    const RunResult json = RunProgram({FWPACK_BIN, "info", "--json", dir / "Program.bin"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::string error;
    const nlohmann::json parsed = ParseJson(json.out, &error);
    ASSERT_FALSE(parsed.is_discarded()) << error << json.out;

    // name, length, offset, flash offset, role of each position.
    struct Row {
        const char* name;
        uint32_t length, offset, flash;
        const char* role;
    };
    // One row for each of the 11 positions, in order, as the row's index is the position. The role
    // is null at 1 and 9 although profile 8 has slots there: info names just the roles listed
    // under "roles" below.
    const Row rows[] = {{"", 0, 0, 0, "uboot"},
                        {"", 0, 0, 0, nullptr},
                        {"", 0, 0, 0, "config"},
                        {"ker\"nel\\x5C\x01\\xFF", 5000, 4096, 0, "kernel"},
                        {"programm-\xC3\xBC.bin", 7000, 9096, 0x1EC0000, "program"},
                        {"activex.bin", 3000, 16096, 0, "activex"},
                        {"", 0, 0, 0, nullptr},
                        {"", 0, 0, 0, nullptr},
                        {"update", 100, 19096, 0, "update_tool"},
                        {"", 0, 0, 0, nullptr},
                        {"", 0, 0, 0, "custom_package"}};
    // The image behind each position that carries bytes, for its SHA-256.
    const std::map<uint32_t, std::vector<uint8_t>> images = {
        {3, desc.images[0].data}, {4, desc.images[1].data}, {5, desc.images[2].data}, {8, desc.images[3].data}};
    nlohmann::json table = nlohmann::json::array();
    for (uint32_t i = 0; i < std::size(rows); ++i) {
        // A position without bytes has no digest, which the JSON gives as null and not as the
        // digest of empty input; "inside" is true for it all the same.
        const auto image = images.find(i);
        table.push_back({{"position", i},
                         {"name", rows[i].name},
                         {"length", rows[i].length},
                         {"offset", rows[i].offset},
                         {"flash_offset", rows[i].flash},
                         {"role", rows[i].role != nullptr ? nlohmann::json(rows[i].role) : nlohmann::json(nullptr)},
                         {"inside", true},
                         {"sha256", image != images.end() ? nlohmann::json(Sha256Hex(image->second))
                                                          : nlohmann::json(nullptr)}});
    }
    // The head holds the checksum as signed decimal text, while "checksum" gives it as an unsigned
    // number: for 0xFFFFFFFF that would be "-1" here and 4294967295 there.
    const std::string crcSum = std::to_string(static_cast<int32_t>(crc));
    const nlohmann::json expected = {
        {"format", 1},
        {"path", dir / "Program.bin"},
        {"size", 19196},
        {"head",
         {{"text", "5.21.00.0001$fw\\xED\\xA0\\x80pack$B1A21P00$" + crcSum},
          {"fields", 4},
          {"inner_version", "5.21.00.0001"},
          {"note", "fw\\xED\\xA0\\x80pack"},
          {"public_version", "B1A21P00"},
          {"crc_sum", crcSum}}},
        {"boards", {"NVR-N8-NAND", "NVR-\"quoted\"\\x5Cback"}},
        {"profile", 8},
        {"count", 11},
        {"minimum_count", 11},
        {"roles",
         {{"uboot", 0}, {"config", 2}, {"kernel", 3}, {"program", 4}, {"activex", 5}, {"update_tool", 8},
          {"custom_package", 10}}},
        {"checksum", {{"stored", crc}, {"counted", crc}, {"match", true}}},
        {"signature",
         {{"signed", false}, {"key_id", nullptr}, {"short_key_id", nullptr}, {"status", "unsigned"}, {"reason", nullptr}}},
        {"table", table},
    };
    // The whole document is compared, so a key that is added, renamed or dropped fails the test.
    // Such a change has to be made here as well, and calls for a look at "format".
    EXPECT_EQ(parsed, expected) << json.out;

    // The profile may stand before or after the package.
    const RunResult before = RunProgram({FWPACK_BIN, "info", "--profile", "3", dir / "Program.bin"});
    const RunResult after = RunProgram({FWPACK_BIN, "info", dir / "Program.bin", "--profile=3"});
    EXPECT_EQ(before.status, 0);
    // Two spellings and two places of the same option must give the same text, byte for byte.
    EXPECT_EQ(before.out, after.out);
    // The count is still 11, as the package is the same; the 14 comes from profile 3, which reads
    // positions up to 13.
    EXPECT_NE(before.out.find("count: 11 (profile 3 reads positions below 14)"), std::string::npos) << before.out;

    // The text: sizes as people read them, and the digest of each image, by position.
    const RunResult text = RunProgram({FWPACK_BIN, "info", dir / "Program.bin"});
    // A search backwards that may only match at index 0, which makes it a test for how the text
    // starts.
    EXPECT_EQ(text.out.rfind("package: " + (dir / "Program.bin") + ", 19196 bytes (18.7 KiB)\n", 0), 0u) << text.out;
    // The row of the program image: 0x00002388 is its data offset 9096 in the package, and
    // 0x01EC0000 is the flash offset set above.
    EXPECT_NE(text.out.find("       7000   6.8 KiB 0x00002388 0x01EC0000  program\n"), std::string::npos) << text.out;
    // The lines are put together in the order of the map, which is sorted by position, and the
    // block must stand directly in front of the checksum line.
    std::string digests = "sha256:\n";
    for (const auto& [position, image] : images) {
        // Room for two spaces, a number of up to ten digits, two more spaces and the terminating
        // zero.
        char line[16];
        std::snprintf(line, sizeof line, "  %3u  ", position);
        digests += line + Sha256Hex(image) + "\n";
    }
    EXPECT_NE(text.out.find(digests + "checksum: "), std::string::npos) << text.out;
}

// verify --json: the verdict and every finding with its level and text.
TEST(Fwpack, VerifyJsonGivesEachFindingWithItsLevel) {
    TempDir dir("fk");
    PKG_DESC_S desc = GoodPackage();
    desc.strNote = "caf\xC3\xA9";
    desc.images.erase(desc.images.begin() + 1);  // no program image: a warning
    ASSERT_EQ(PKG_WriteFile(dir / "Program.bin", desc, nullptr), 0);
    const std::vector<uint8_t> bytes = ReadBytes(dir / "Program.bin");
    const uint32_t crc = FUNC_CountCrc(bytes.data() + PKG_CRC_OFFSET, bytes.size() - PKG_CRC_OFFSET, PKG_CRC_INIT);
    // The order counts here: the finding about the note in the head comes before the one about the
    // missing image.
    const nlohmann::json findings = {
        {{"level", "warning"},
         {"text", "the note 'caf\\xC3\\xA9' holds bytes outside printable ASCII: the device takes them as they are, "
                  "other programs may show them otherwise"}},
        {{"level", "warning"},
         {"text", "no program image (position 4): an update of \"all\" leaves that partition as it is"}}};
    // The findings and their counts are the same in both runs. --strict only changes the verdict:
    // "ok" turns false and the status 1, while "errors" stays 0, since warnings keep their level.
    for (const bool strict : {false, true}) {
        std::vector<std::string> argv = {FWPACK_BIN, "verify", "--json", dir / "Program.bin"};
        if (strict) {
            argv.push_back("--strict");
        }
        const RunResult run = RunProgram(argv);
        EXPECT_EQ(run.status, strict ? 1 : 0) << run.out << run.err;
        std::string error;
        const nlohmann::json parsed = ParseJson(run.out, &error);
        ASSERT_FALSE(parsed.is_discarded()) << error << run.out;
        const nlohmann::json expected = {{"format", 1},       {"path", dir / "Program.bin"},
                                         {"profile", 8},      {"ok", !strict},
                                         {"errors", 0},       {"warnings", 2},
                                         {"strict", strict},  {"count", 11},
                                         {"checksum", crc},   {"findings", findings},
                                         {"signature",
                                          {{"signed", false},
                                           {"key_id", nullptr},
                                           {"short_key_id", nullptr},
                                           {"status", "unsigned"},
                                           {"reason", nullptr}}}};
        EXPECT_EQ(parsed, expected) << run.out;
    }
}

TEST(Fwpack, ExtractWritesEveryImageByteForByte) {
    TempDir dir("fx");
    PKG_DESC_S desc = GoodPackage();
    // Adds a fifth image at position 10, the last one the profile reads, to check the extraction
    // at the end of the table too.
    desc.images.push_back(PKG_CustomImage(Profile8(), PatternBytes(777, 8)));
    ASSERT_EQ(PKG_WriteFile(dir / "Program.bin", desc, nullptr), 0);

    const RunResult all = RunProgram({FWPACK_BIN, "extract", dir / "Program.bin", "--all", dir / "out"});
    ASSERT_EQ(all.status, 0) << all.err;
    // The lines come in table order, with 10 after 8, and each file is named by position and role,
    // not by the name inside the package: the entry called "update" becomes 8-update_tool.bin.
    // That keeps names read from a package out of the path.
    EXPECT_EQ(all.out, (dir / "out/3-kernel.bin") + " (5000 bytes)\n" + (dir / "out/4-program.bin") +
                           " (7000 bytes)\n" + (dir / "out/5-activex.bin") + " (3000 bytes)\n" +
                           (dir / "out/8-update_tool.bin") + " (100 bytes)\n" + (dir / "out/10-custom_package.bin") +
                           " (777 bytes)\n");
    EXPECT_EQ(ReadBytes(dir / "out/3-kernel.bin"), desc.images[0].data);
    EXPECT_EQ(ReadBytes(dir / "out/4-program.bin"), desc.images[1].data);
    EXPECT_EQ(ReadBytes(dir / "out/5-activex.bin"), desc.images[2].data);
    EXPECT_EQ(ReadBytes(dir / "out/8-update_tool.bin"), desc.images[3].data);
    EXPECT_EQ(ReadBytes(dir / "out/10-custom_package.bin"), desc.images[4].data);
    // Nothing but the images: no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 5);

    // One image by role, by position, and to standard output; the roles are the names of info --json.
    for (const char* which : {"program", "4"}) {
        // Both words choose the same entry, and the second run replaces the file of the first.
        ASSERT_EQ(RunProgram({FWPACK_BIN, "extract", dir / "Program.bin", which, dir / "one.bin"}).status, 0);
        EXPECT_EQ(ReadBytes(dir / "one.bin"), desc.images[1].data) << which;
    }
    const RunResult tool = RunProgram({FWPACK_BIN, "extract", dir / "Program.bin", "update_tool", dir / "tool.bin"});
    EXPECT_EQ(tool.status, 0) << tool.err;
    EXPECT_EQ(ReadBytes(dir / "tool.bin"), desc.images[3].data);
    const RunResult custom = RunProgram({FWPACK_BIN, "extract", dir / "Program.bin", "custom_package", "-"});
    // Exact equality also shows that no "(777 bytes)" line is mixed into the data when the image
    // itself goes to standard output.
    EXPECT_EQ(custom.out, std::string(desc.images[4].data.begin(), desc.images[4].data.end()));
    const RunResult empty = RunProgram({FWPACK_BIN, "extract", dir / "Program.bin", "uboot", dir / "u.bin"});
    // An empty position is an error of the request, not an image of length 0: the message names it
    // and no empty file is created.
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "fwpack: position 0 (uboot) of " + (dir / "Program.bin") + " carries no image\n");
    EXPECT_FALSE(fs::exists(dir / "u.bin"));
}

TEST(Fwpack, ManifestGivesTheSameBytesEveryTime) {
    TempDir dir("fm");
    // The sources have the same patterns as the good package, but no ActiveX image is among them,
    // which is where the two warnings further down come from.
    WriteBytes(dir / "uImage", PatternBytes(5000, 1));
    WriteBytes(dir / "program.img", PatternBytes(7000, 2));
    WriteBytes(dir / "update", PatternBytes(100, 4));
    // The text holds the forms a manifest allows: a comment, an empty line, a key that repeats,
    // spaces around "=" or none, and a flash offset behind a file name. Both boards must be kept,
    // in this order.
    WriteFileText(dir / "release.manifest",
                  "# release 5.21\n"
                  "inner = 5.21.00.0001\n"
                  "pub   = B1A21P00\n"
                  "\n"
                  "board = NVR-N8-NAND\n"
                  "board = NVR-N8-NAND-B\n"
                  "image = kernel=uImage\n"
                  "image = program = program.img:0x1EC0000\n"
                  "update-tool = update\n");
    // Run from another directory: the manifest's file names are its own directory's.
    const RunResult first = RunProgram({"/bin/sh", "-c",
                                        "cd / && exec \"$0\" create \"$1\" --manifest \"$2\"", FWPACK_BIN,
                                        dir / "a.bin", dir / "release.manifest"});
    // The shell changed to the root folder first, so this succeeds only if uImage and the other
    // relative names are looked up beside the manifest.
    ASSERT_EQ(first.status, 0) << first.err;
    // Warnings do not keep create from writing the package; they go to standard error and the
    // status stays 0.
    EXPECT_EQ(first.err,
              "fwpack: warning: no ActiveX image (position 5): an update of \"all\" leaves that partition as it is\n"
              "fwpack: warning: no ActiveX image and no custom package: an update of \"all\" brings no OEM content\n");
    ASSERT_EQ(RunProgram({FWPACK_BIN, "create", dir / "b.bin", "--manifest", dir / "release.manifest"}).status, 0);
    const std::vector<uint8_t> a = ReadBytes(dir / "a.bin");
    // Two runs from different folders must not differ in a single byte, so neither the time nor
    // the folder may find its way into the package.
    EXPECT_EQ(a, ReadBytes(dir / "b.bin"));
    // The same package from command-line options, as "--opt value" and as "--opt=value".
    const RunResult options = RunProgram(
        {FWPACK_BIN, "create", dir / "c.bin", "--inner", "5.21.00.0001", "--pub=B1A21P00", "--board",
         "NVR-N8-NAND", "--board=NVR-N8-NAND-B", "--image", "kernel=" + (dir / "uImage"),
         "--image=program=" + (dir / "program.img") + ":0x1EC0000", "--update-tool", dir / "update"});
    ASSERT_EQ(options.status, 0) << options.err;
    // Manifest and options have to lead to the same description, including the order of the
    // boards; a difference would show in the bytes.
    EXPECT_EQ(a, ReadBytes(dir / "c.bin"));
    // A command-line option after the manifest's lines wins.
    ASSERT_EQ(RunProgram({FWPACK_BIN, "create", dir / "d.bin", "--manifest", dir / "release.manifest", "--pub",
                          "B1A22P00"})
                  .status,
              0);
    // The separators on both sides make sure that the new version fills its whole field in the
    // head.
    EXPECT_NE(ReadFileText(dir / "d.bin").find("$B1A22P00$"), std::string::npos);

    WriteFileText(dir / "bad.manifest", "inner = 5.21\nversion = 2\n");
    const RunResult bad = RunProgram({FWPACK_BIN, "create", dir / "e.bin", "--manifest", dir / "bad.manifest"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "fwpack: " + (dir / "bad.manifest") + ":2: unknown key 'version' (see fwpack create --help)\n");
    // What verify calls an error keeps create from writing the package: the package already
    // at OUT stays as it was, and nothing else is left in its folder.
    const size_t files = static_cast<size_t>(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
    const RunResult refused = RunProgram({FWPACK_BIN, "create", dir / "a.bin", "--manifest",
                                          dir / "release.manifest", "--pub", "V1.0"});
    // Status 1, not 2: the command line is well formed, and it is the resulting package that the
    // checks refuse.
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("fwpack: error: public version 'V1.0' is refused by the device"), std::string::npos)
        << refused.err;
    EXPECT_EQ(ReadBytes(dir / "a.bin"), a);
    // The same number of entries as before the refused run: a temporary file left behind would
    // make it one more.
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator())), files);
}

// Help is an answer, not an error: status 0, text on standard output, and the usage line of the
// command that was asked.
TEST(Fwpack, EveryCommandHasHelpAndVersion) {
    const RunResult version = RunProgram({FWPACK_BIN, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("fwpack 2.01", 0), 0u) << version.out;
    for (const char* command : {"create", "sign", "info", "verify", "extract", "diff", "profiles"}) {
        for (const char* word : {"-h", "--help"}) {
            const RunResult help = RunProgram({FWPACK_BIN, command, word});
            EXPECT_EQ(help.status, 0) << command;
            EXPECT_EQ(help.out.rfind(std::string("usage: fwpack ") + command, 0), 0u) << help.out;
            EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
        }
        const RunResult own = RunProgram({FWPACK_BIN, command, "--version"});
        EXPECT_EQ(own.status, 0) << command;
        // A command given --version prints the program's version, not one of its own.
        EXPECT_EQ(own.out, version.out) << command;
    }
}

// A wrong command line: exit 2 and one line that names the mistake (with the valid names
// of a fixed set), never the whole usage; "--" ends the options.
struct WordsCase {
    // One command line with the exact error line it must give. The words and the expected message
    // go through the same replacement of marks, so a message can name the paths of the test's
    // folder.
    const char* name;
    std::vector<std::string> words;  // after fwpack; {PKG} is a good package
    // 2 for a command line that is wrong in itself, 1 for one that is well formed but cannot be
    // carried out, such as a file that does not exist.
    int status;
    std::string err;
};
void PrintTo(const WordsCase& c, std::ostream* out) { *out << c.name; }

// A position known to a profile can still be missing from a package: tvconfig is position 14 in
// profile 6, while the table has entries 0 to 10, so that case ends with 1. A name that is no
// position at all, like "kernell", ends with 2. The messages list the valid names, so a new
// command, position or profile has to be added to these lines.
const WordsCase kWordsCases[] = {
    {"NoCommand", {}, 2, "fwpack: missing command (see fwpack --help)\n"},
    {"UnknownCommand", {"inspect", "{PKG}"}, 2,
     "fwpack: unknown command 'inspect' (create, sign, info, verify, extract, delta, apply, diff, profiles) (see "
     "fwpack --help)\n"},
    {"CreateWithoutVersions", {"create", "{DIR}/new.bin", "--board", "NVR-N8-NAND"}, 2,
     "fwpack: create needs an inner version (--inner) and a public version (--pub) (see fwpack create --help)\n"},
    {"CreateWithoutBoard", {"create", "{DIR}/new.bin", "--inner", "1", "--pub", "B1A21P00"}, 2,
     "fwpack: create needs a board type (--board) (see fwpack create --help)\n"},
    {"ExtractPastTheTable", {"extract", "{PKG}", "tvconfig", "{DIR}/t.bin", "--profile", "6"}, 1,
     "fwpack: {PKG} holds no position 14 (tvconfig): its table has 11 entries\n"},
    {"UnknownSlot", {"extract", "{PKG}", "kernell", "{DIR}/k.bin"}, 2,
     "fwpack: unknown image position 'kernell' (uboot, config, kernel, program, activex, update_tool, "
     "custom_package, signature, delta, a table position) (see fwpack extract --help)\n"},
    {"UnknownProfile", {"info", "{PKG}", "--profile", "99"}, 2,
     "fwpack: unknown profile '99' (0, 1, 2, 3, 4, 5, 6, 7, 8) (see fwpack info --help)\n"},
    {"UnknownOption", {"verify", "{PKG}", "--bogus"}, 2, "fwpack: unknown option --bogus (see fwpack verify --help)\n"},
    {"ValueForAFlag", {"verify", "{PKG}", "--strict=yes"}, 2,
     "fwpack: option --strict takes no value (see fwpack verify --help)\n"},
    {"MissingValue", {"info", "{PKG}", "--profile"}, 2,
     "fwpack: option --profile wants a value (see fwpack info --help)\n"},
    {"MissingOperand", {"verify"}, 2, "fwpack: missing operand (see fwpack verify --help)\n"},
    {"ExtraOperand", {"verify", "{PKG}", "more"}, 2,
     "fwpack: unexpected operand 'more' (see fwpack verify --help)\n"},
    {"UnknownImageForCreate", {"create", "{DIR}/new.bin", "--inner", "1", "--pub", "B1A21P00", "--board", "B",
                               "--image", "kernell={DIR}/k"}, 2,
     "fwpack: unknown image position 'kernell' (uboot, config, kernel, program, activex, update_tool, "
     "custom_package, signature, delta, a table position) (see fwpack create --help)\n"},
    {"MissingImageFile", {"create", "{DIR}/new.bin", "--inner", "1", "--pub", "B1A21P00", "--board", "B",
                          "--image", "kernel={DIR}/none"}, 1,
     "fwpack: cannot read {DIR}/none: No such file or directory\n"},
    // After "--" a word that starts with "-" is an operand: here a file that is no package.
    {"DashDashEndsOptions", {"info", "--", "--json"}, 1, "fwpack: cannot read --json: No such file or directory\n"},
};

class FwpackWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(FwpackWords, ExitStatusAndOneLine) {
    const WordsCase& c = GetParam();
    TempDir dir("fw");
    // Written for each case, also for those that never open it, so that a failure comes from the
    // words and not from a missing package.
    ASSERT_EQ(PKG_WriteFile(dir / "Program.bin", GoodPackage(), nullptr), 0);
    // Takes its text by value and returns the changed copy, which leaves the constant table as it
    // is.
    auto fill = [&](std::string text) {
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{PKG}", dir / "Program.bin"},
                                          std::pair<std::string, std::string>{"{DIR}", dir.path()}}) {
            // Repeats until the mark is gone, so a text may hold it several times. This ends
            // because the paths put in do not contain the marks.
            for (size_t at; (at = text.find(mark)) != std::string::npos;) {
                text.replace(at, mark.size(), value);
            }
        }
        return text;
    };
    std::vector<std::string> argv = {FWPACK_BIN};
    for (const std::string& word : c.words) {
        argv.push_back(fill(word));
    }
    const RunResult run = RunProgram(argv);
    EXPECT_EQ(run.status, c.status) << run.err;
    // The whole of standard error is compared, so a usage text behind the line would fail the
    // case.
    EXPECT_EQ(run.err, fill(c.err));
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Words, FwpackWords, ::testing::ValuesIn(kWordsCases),
                         [](const auto& test) { return std::string(test.param.name); });

// What the device applies, the tools accept: a note with a character outside ASCII or a tab
// is a warning for create and verify, and the device applies the package.
TEST(Fwpack, PackageWithANoteOutsideAsciiIsAppliedAndAccepted) {
    SimulatedDevice device;
    const std::string dir = device / "mnt/usb";
    fs::create_directories(dir);
    // The image sizes are not multiples of 1024, so each image ends in a partial block that has to
    // be written and compared as well.
    WriteBytes(device / "images/uImage", PatternBytes(300 * 1024 + 7, 1));
    WriteBytes(device / "images/program.img", PatternBytes(1024 * 1024 + 3, 2));
    WriteBytes(device / "images/activex.img", PatternBytes(200 * 1024 + 1, 3));
    // Both rounds write the same path, so the package of the second note, the one with the tab, is
    // what lies there after the loop.
    for (const char* note : {"caf\xC3\xA9", "tab\there"}) {
        const RunResult created = RunProgram(
            {FWPACK_BIN, "create", dir + "/Program.bin", "--inner", "5.21.00.0001", "--pub", "B1A21P00", "--board",
             "NVR-N8-NAND", "--note", note, "--image", "kernel=" + (device / "images/uImage"), "--image",
             "program=" + (device / "images/program.img"), "--image", "activex=" + (device / "images/activex.img"),
             "--update-tool", UPDATE_BIN});
        // The warning about the note must not stop create: status 0, with the warning on standard
        // error.
        ASSERT_EQ(created.status, 0) << created.err;
        EXPECT_NE(created.err.find("fwpack: warning: the note '"), std::string::npos) << created.err;
        const RunResult verified = RunProgram({FWPACK_BIN, "verify", dir + "/Program.bin"});
        EXPECT_EQ(verified.status, 0) << verified.out;
        const RunResult info = RunProgram({FWPACK_BIN, "info", dir + "/Program.bin"});
        EXPECT_EQ(info.status, 0) << info.err;
    }
    // The device is given the folder, not the file, and finds Program.bin in it.
    const RunResult update = device.Update({"-local", dir, "all", "-f"}, {"UPDATE_SIM_SPEEDUP=20"});
    EXPECT_EQ(update.status, 0) << update.out << update.err;
    // The update's own status is not taken as proof: devsim compares the partitions with the
    // images of the package.
    const RunResult check = RunProgram({DEVSIM_BIN, "verify", device.path(), dir + "/Program.bin"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// A disk that runs out of room (a small RAM file system, in a mount namespace of the test's
// own): create and extract fail, the files already at OUT keep their bytes, and no
// temporary file is left in the folder.
TEST(Fwpack, AFullDiskLeavesTheFilesAtOutAsTheyWere) {
    // Being root is not enough, as a container may forbid a new mount namespace, so unshare is
    // tried once with a command that does nothing.
    if (geteuid() != 0 || RunProgram({"/usr/bin/unshare", "--mount", "true"}).status != 0) {
        GTEST_SKIP() << "no mount namespace of its own here (needs root and unshare --mount)";
    }
    TempDir dir("fd");
    ASSERT_EQ(PKG_WriteFile(dir / "old.bin", GoodPackage(), nullptr), 0);
    // Another pattern than the kernel in big.bin, so a replaced file could not pass for the old
    // one.
    WriteBytes(dir / "old-kernel.bin", PatternBytes(5000, 7));
    WriteBytes(dir / "big", PatternBytes(3 * 1024 * 1024, 6));
    PKG_DESC_S big = GoodPackage();
    // 3 MiB, against the 1 MiB of the file system mounted below, so the write is sure to fail on
    // the way.
    big.images[0].data = PatternBytes(3 * 1024 * 1024, 6);
    ASSERT_EQ(PKG_WriteFile(dir / "big.bin", big, nullptr), 0);
    fs::create_directories(dir / "full");
    // The old files are put on the small disk first, then each command tries to replace one. cmp
    // prints its line only if the old bytes are still there, and ls -A also lists names that start
    // with a dot, so a hidden temporary file would show. Status 99 tells a failed mount from a
    // failed command. The errors of create are dropped, which leaves those of extract alone on
    // standard error.
    const std::string script =
        "set -u\n"
        "d=$1 fwpack=$2\n"
        "mount -t tmpfs -o size=1m fwpacktest \"$d/full\" || exit 99\n"
        "cp \"$d/old.bin\" \"$d/full/Program.bin\" && cp \"$d/old-kernel.bin\" \"$d/full/kernel.bin\"\n"
        "\"$fwpack\" create \"$d/full/Program.bin\" --inner 5.21.00.0001 --pub B1A21P00 --board NVR-N8-NAND \\\n"
        "    --image kernel=\"$d/big\" 2>/dev/null\n"
        "echo \"create $?\"\n"
        "cmp -s \"$d/old.bin\" \"$d/full/Program.bin\" && echo \"create: Program.bin as it was\"\n"
        "\"$fwpack\" extract \"$d/big.bin\" kernel \"$d/full/kernel.bin\"\n"
        "echo \"extract $?\"\n"
        "cmp -s \"$d/old-kernel.bin\" \"$d/full/kernel.bin\" && echo \"extract: kernel.bin as it was\"\n"
        "ls -A \"$d/full\"\n";
    // The private propagation keeps the mount inside this namespace, and it disappears when the
    // script ends. The second "sh" fills $0, which makes the folder $1 and the program $2.
    const RunResult run = RunProgram({"/usr/bin/unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                                      dir.path(), FWPACK_BIN});
    ASSERT_NE(run.status, 99) << run.err;
    EXPECT_EQ(run.out,
              "create 1\ncreate: Program.bin as it was\nextract 1\nextract: kernel.bin as it was\n"
              "Program.bin\nkernel.bin\n");
    // The message names the file the user asked for, not the temporary one on which the write
    // failed.
    EXPECT_EQ(run.err, "fwpack: cannot write " + (dir / "full/kernel.bin") + ": No space left on device\n");
}

// Every file fwpack writes reaches the disk under its temporary name before the rename
// gives it its own, and the rename reaches the disk with its folder after: a power cut
// leaves the old file or the whole new one at OUT. Seen from outside the program, by a
// library preloaded into it that traces fsync and rename.
struct SyncCase {
    // One command and the files it has to write. The list is complete: a further rename in the
    // trace fails the case.
    const char* name;
    std::vector<std::string> words;    // after "fwpack"; DIR is the test's folder
    // Must be in the sort order of strings, because the renames seen are sorted before the
    // comparison; a name starting with "10-" would go before one starting with "3-".
    std::vector<std::string> outputs;  // in DIR
};
void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

// Must stay above the table of cases, which copies it while the globals of this file are being
// initialized, in the order they are defined.
const std::vector<std::string> kCreate = {"create",  "DIR/out.bin", "--inner",     "5.21.00.0001",
                                          "--pub",   "B1A21P00",    "--board",     "NVR-N8-NAND",
                                          "--image", "kernel=DIR/kernel.img"};

// Takes the words by value, so the shared list is not changed by what is added for one case.
std::vector<std::string> With(std::vector<std::string> words, const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

const SyncCase kSyncCases[] = {
    {"Create", kCreate, {"out.bin"}},
    {"CreateSigned", With(kCreate, {"--sign-key", "DIR/release.pem"}), {"out.bin"}},
    {"SignInPlace", {"sign", "DIR/in.bin", "--key", "DIR/release.pem"}, {"in.bin"}},
    {"SignIntoOut", {"sign", "DIR/in.bin", "--key", "DIR/release.pem", "--out", "DIR/out.bin"}, {"out.bin"}},
    {"ExtractOne", {"extract", "DIR/in.bin", "kernel", "DIR/kernel.bin"}, {"kernel.bin"}},
    {"ExtractAll",
     {"extract", "DIR/in.bin", "--all", "DIR/all"},
     {"all/3-kernel.bin", "all/4-program.bin", "all/5-activex.bin", "all/8-update_tool.bin"}},
};

class FwpackSync : public ::testing::TestWithParam<SyncCase> {};

TEST_P(FwpackSync, EveryOutputIsOnTheDiskBeforeItsRename) {
    // Without the preloaded library there would be no trace to judge, so the test is skipped and
    // not passed.
    if (!IoShimAvailable()) {
        GTEST_SKIP() << "no library to preload into " << FWPACK_BIN << " (a cross build runs the host's fwpack)";
    }
    const SyncCase& c = GetParam();
    TempDir dir("fy");
    // Every case gets the same three inputs, a package, an image and a key, whichever of them its
    // command uses.
    ASSERT_EQ(PKG_WriteFile(dir / "in.bin", GoodPackage(), nullptr), 0);
    WriteBytes(dir / "kernel.img", PatternBytes(5000, 1));
    WriteTestKey(dir.path(), "release", 1);
    std::vector<std::string> argv = {FWPACK_BIN};
    for (std::string word : c.words) {
        // The mark may be inside a word, as in kernel=DIR/kernel.img; one replacement of its three
        // letters is enough, as no word holds it twice.
        if (const size_t at = word.find("DIR"); at != std::string::npos) {
            word.replace(at, 3, dir.path());
        }
        argv.push_back(word);
    }
    const std::string trace = dir / "trace";
    const RunResult run = RunProgram(argv, IoShimEnv(trace));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = IoShimTrace(trace);
    ASSERT_FALSE(lines.empty());
    // The library writes this line first. Without it an empty result would only mean that nothing
    // was traced.
    ASSERT_EQ(lines[0], "loaded") << "the library was not preloaded";

    std::vector<std::string> renamed;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("rename ", 0) != 0) {
            continue;
        }
        // A line reads "rename FROM TO". FROM starts at 7 and ends at the next space, and TO
        // starts one past that space, at 8 plus the length of FROM: for "rename /t/a /t/b" that is
        // 12. This holds as long as the temporary path has no space in it.
        const std::string from = lines[i].substr(7, lines[i].find(' ', 7) - 7);
        const std::string to = lines[i].substr(8 + from.size());
        const std::string folder = fs::path(to).parent_path().string();
        // The temporary file must be in the folder of the final one: rename works within one file
        // system only, and there it replaces the old name in one step.
        EXPECT_EQ(fs::path(from).parent_path().string(), folder) << lines[i];
        // Only the lines ahead of the rename are searched. A flush that came after it would leave
        // a moment in which the new name exists but its bytes may not be on the disk.
        EXPECT_NE(std::find(lines.begin(), lines.begin() + static_cast<long>(i), "fsync " + from),
                  lines.begin() + static_cast<long>(i))
            << to << " was renamed before its bytes were flushed";
        // Searched from the rename onwards, since flushing the folder earlier would not cover the
        // new name.
        EXPECT_NE(std::find(lines.begin() + static_cast<long>(i), lines.end(), "fsync " + folder), lines.end())
            << "the folder of " << to << " was not flushed after the rename";
        // Cuts off the test's folder and the slash behind it, so that the rest can be compared
        // with the names in the case.
        renamed.push_back(to.substr(dir.path().size() + 1));
    }
    std::sort(renamed.begin(), renamed.end());
    // Also proves that each output came into place by a rename at all: a file written directly
    // under its own name would be missing here.
    EXPECT_EQ(renamed, c.outputs);
}

INSTANTIATE_TEST_SUITE_P(Commands, FwpackSync, ::testing::ValuesIn(kSyncCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A signal in the middle of a write (the user's ^C, a session's end) leaves OUT as it was
// and no temporary file beside it, and the program ends by the signal.
TEST(Fwpack, ASignalDuringAWriteLeavesOutAsItWas) {
    TempDir dir("fs", ".");  // the build tree's disk: /tmp may be a RAM file system
    ASSERT_EQ(PKG_WriteFile(dir / "old.bin", GoodPackage(), nullptr), 0);
    fs::create_directories(dir / "out");
    {
        // Creates an empty file and closes it at the end of the block, so that it exists when it
        // is lengthened by path.
        std::ofstream image(dir / "kernel.img", std::ios::binary);
    }
    // 1 GiB without data blocks: quick to set up, but long enough to copy that the signal arrives
    // while the package is being written.
    ASSERT_EQ(truncate((dir / "kernel.img").c_str(), static_cast<off_t>(1ull << 30)), 0);
    // The loop waits for a second name in the folder, the temporary file, so the signal falls into
    // the write; it gives up after 1000 rounds of 10 ms, about ten seconds. A shell reports a
    // child ended by a signal as 128 plus its number: 143 for TERM (15), 130 for INT (2), 129 for
    // HUP (1). A shell without job control starts background commands with INT ignored, so 130
    // also shows that the program takes INT nevertheless.
    const std::string script =
        "set -u\n"
        "d=$1 fwpack=$2\n"
        "cp \"$d/old.bin\" \"$d/out/Program.bin\"\n"
        "for signal in TERM INT HUP; do\n"
        "  \"$fwpack\" create \"$d/out/Program.bin\" --inner 5.21.00.0001 --pub B1A21P00 --board NVR-N8-NAND \\\n"
        "      --image kernel=\"$d/kernel.img\" & pid=$!\n"
        "  i=0\n"
        "  while [ \"$(ls -A \"$d/out\" | wc -l)\" -lt 2 ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i + 1)); done\n"
        "  kill -$signal $pid\n"
        "  wait $pid\n"
        "  echo \"$signal $?\"\n"
        "  cmp -s \"$d/old.bin\" \"$d/out/Program.bin\" && echo \"Program.bin as it was\"\n"
        "  ls -A \"$d/out\"\n"
        "done\n";
    const RunResult run = RunProgram({"/bin/sh", "-c", script, "sh", dir.path(), FWPACK_BIN});
    EXPECT_EQ(run.out,
              "TERM 143\nProgram.bin as it was\nProgram.bin\n"
              "INT 130\nProgram.bin as it was\nProgram.bin\n"
              "HUP 129\nProgram.bin as it was\nProgram.bin\n")
        << run.err;
}

// create, info, verify and extract stream: a package far larger than what they hold in
// memory at any time (its image a sparse file).
// "-" is standard input or output wherever a package is named: create writes the package to
// standard output (its summary to standard error), info, verify and extract read it from a
// pipe as from a file.
TEST(Fwpack, DashIsStandardInputAndOutput) {
    TempDir dir("fd");
    WriteBytes(dir / "uImage", PatternBytes(5000, 1));
    const std::vector<std::string> create = {FWPACK_BIN, "create", "-", "--inner", "5.21.00.0001", "--pub",
                                             "B1A21P00", "--board", "NVR-N8-NAND", "--image",
                                             "kernel=" + (dir / "uImage")};
    const RunResult made = RunProgram(create);
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(RunProgram({FWPACK_BIN, "create", dir / "file.bin", "--inner", "5.21.00.0001", "--pub", "B1A21P00",
                          "--board", "NVR-N8-NAND", "--image", "kernel=" + (dir / "uImage")})
                  .status,
              0);
    // Byte for byte the package written to a file, so nothing but the package may go to standard
    // output.
    EXPECT_EQ(std::vector<uint8_t>(made.out.begin(), made.out.end()), ReadBytes(dir / "file.bin"));
    // 9096 bytes are the 4096 of head and table plus the image of 5000; the table has 11 entries
    // although one image was given.
    EXPECT_NE(made.err.find("-: 11 entries, 9096 bytes, checksum 0x"), std::string::npos) << made.err;

    // The third argument is what the program reads from standard input, here the package just
    // made.
    const RunResult info = RunProgram({FWPACK_BIN, "info", "-"}, {}, made.out);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out.rfind("package: -, 9096 bytes (8.9 KiB)\n", 0), 0u) << info.out;
    // The two views may differ in the name alone. "package: " has 9 characters, so the path starts
    // at index 9 and is replaced by the dash.
    EXPECT_EQ(info.out, RunProgram({FWPACK_BIN, "info", dir / "file.bin"}).out.replace(9, (dir / "file.bin").size(), "-"));
    const RunResult verify = RunProgram({FWPACK_BIN, "verify", "-"}, {}, made.out);
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_NE(verify.out.find("-: OK (checksum 0x"), std::string::npos) << verify.out;
    // The first dash is the package on standard input, the second the image on standard output.
    const RunResult kernel = RunProgram({FWPACK_BIN, "extract", "-", "kernel", "-"}, {}, made.out);
    EXPECT_EQ(kernel.status, 0) << kernel.err;
    EXPECT_EQ(std::vector<uint8_t>(kernel.out.begin(), kernel.out.end()), PatternBytes(5000, 1));
}

// A name with a colon is a file name: a trailing ":N" is a flash offset only when FILE:N
// names no file, and a trailing ":" ends the name.
TEST(Fwpack, ImageFileNameWithAColon) {
    TempDir dir("fc");
    WriteBytes(dir / "build:7", PatternBytes(5000, 1));
    WriteBytes(dir / "uImage", PatternBytes(6000, 2));
    // The first two words name the existing file build:7, so the 7 is not taken as an offset and
    // the flash offset is 0. There is no file uImage:0x100, so there the end is split off and
    // gives 0x100. The different lengths, 5000 and 6000, show which file was read.
    for (const auto& [image, length, flash] :
         {std::tuple<std::string, uint32_t, uint32_t>{"build:7", 5000, 0}, {"build:7:", 5000, 0},
          {"uImage:0x100", 6000, 0x100}}) {
        const RunResult made = RunProgram({FWPACK_BIN, "create", dir / "p.bin", "--inner", "1", "--pub", "B1A21P00",
                                           "--board", "B", "--image", "kernel=" + (dir / image)});
        ASSERT_EQ(made.status, 0) << image << ": " << made.err;
        // Read back through the package reader and not through the text of info, so the numbers
        // come straight from the table entry; 3 is the kernel's position.
        PKG_PackageFile package;
        std::string error;
        ASSERT_TRUE(package.Open(dir / "p.bin", &error)) << error;
        EXPECT_EQ(package.Entry(3).FileLength, length) << image;
        EXPECT_EQ(package.Entry(3).FlashOffset, flash) << image;
    }
}

// sign writes through a symbolic link: the file it names is signed, the link stays a link.
TEST(Fwpack, SignThroughALinkSignsTheFileItNames) {
    TempDir dir("fl");
    ASSERT_EQ(PKG_WriteFile(dir / "Program.bin", GoodPackage(), nullptr), 0);
    // A relative target, resolved from the link's own folder.
    fs::create_symlink("Program.bin", dir / "current.bin");
    const TestKey key = WriteTestKey(dir.path(), "release", 1);
    const RunResult signedRun = RunProgram({FWPACK_BIN, "sign", dir / "current.bin", "--key", key.privatePem});
    ASSERT_EQ(signedRun.status, 0) << signedRun.err;
    // A new file renamed onto the link's path would put a regular file in its place and leave
    // Program.bin unsigned, so both halves are checked, the link here and the signature below.
    EXPECT_TRUE(fs::is_symlink(dir / "current.bin"));
    const RunResult verify = RunProgram({FWPACK_BIN, "verify", dir / "Program.bin", "--key", key.publicPem});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

// A key kept under a passphrase: the wrong one is said so, the right one signs (read from
// standard input where there is no terminal to ask on).
TEST(Fwpack, WrongPassphraseIsSaidSo) {
    TempDir dir("fk");
    ASSERT_EQ(PKG_WriteFile(dir / "Program.bin", GoodPackage(), nullptr), 0);
    // The key is made by the openssl program, so the test covers a key file as users get it from
    // there.
    const RunResult made = RunProgram({"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-aes256", "-pass",
                                       "pass:secret", "-out", dir / "locked.pem"});
    ASSERT_EQ(made.status, 0) << made.err;
    const RunResult wrong = RunProgram({FWPACK_BIN, "sign", dir / "Program.bin", "--key", dir / "locked.pem"}, {},
                                       "guess\n");
    EXPECT_EQ(wrong.status, 1);
    // A search, not an equality, because standard error may hold more than this line.
    EXPECT_NE(wrong.err.find("fwpack: " + (dir / "locked.pem") +
                             ": wrong passphrase for this passphrase-protected key (or none given)\n"),
              std::string::npos)
        << wrong.err;
    // Uses the package of the failed attempt, which must therefore still be a valid one.
    const RunResult right = RunProgram({FWPACK_BIN, "sign", dir / "Program.bin", "--key", dir / "locked.pem"}, {},
                                       "secret\n");
    EXPECT_EQ(right.status, 0) << right.err;
}

// diff tells what two packages hold differently, line by line, as git diff --stat does.
TEST(Fwpack, DiffNamesWhatDiffers) {
    TempDir dir("ff");
    ASSERT_EQ(PKG_WriteFile(dir / "a.bin", GoodPackage(), nullptr), 0);
    PKG_DESC_S other = GoodPackage();
    other.strInner = "5.22.00.0001";
    other.strPub = "B1A22P00";
    other.boards = {"NVR-N8-NAND", "NVR-N9-NAND"};
    // With 1000 bytes more in the kernel the images behind it move within the file. diff must not
    // report that, since it compares their contents and flash offsets.
    other.images[0].data = PatternBytes(6000, 11);  // kernel: other bytes, other length
    other.images[1].uiFlashOffset = 0x100;          // program: the same bytes, written elsewhere
    // Erased last, because it moves the update tool from index 3 to 2.
    other.images.erase(other.images.begin() + 2);    // no ActiveX
    ASSERT_EQ(PKG_WriteFile(dir / "b.bin", other, nullptr), 0);
    const TestKey key = WriteTestKey(dir.path(), "release", 1);
    const RunResult signedRun = RunProgram({FWPACK_BIN, "sign", dir / "b.bin", "--key", key.privatePem});
    ASSERT_EQ(signedRun.status, 0) << signedRun.err;
    // The key id is the last word of the output; taking 16 characters leaves out the line's end.
    const std::string keyId = signedRun.out.substr(signedRun.out.rfind(' ') + 1, 16);

    const RunResult diff = RunProgram({FWPACK_BIN, "diff", dir / "a.bin", dir / "b.bin"});
    EXPECT_EQ(diff.status, 0) << diff.err;
    // diff shows the first 12 of the 64 digits.
    const std::string kernelA = Sha256Hex(PatternBytes(5000, 1)).substr(0, 12);
    const std::string kernelB = Sha256Hex(PatternBytes(6000, 11)).substr(0, 12);
    // The update tool is the one image that is the same, and it gets no line of its own. The
    // signature has its own line and is not counted among the three images that differ.
    EXPECT_EQ(diff.out, "inner version: 5.21.00.0001 -> 5.22.00.0001\n"
                        "public version: B1A21P00 -> B1A22P00\n"
                        "boards: +NVR-N9-NAND\n"
                        "  3 kernel         | 5000 -> 6000 bytes, sha256 " + kernelA + " -> " + kernelB + "\n"
                        "  4 program        | flash offset 0x0 -> 0x100\n"
                        "  5 activex        | only in A, 3000 bytes (2.9 KiB)\n"
                        "signature: unsigned -> signed by key " + keyId + "\n"
                        "3 images differ, 1 the same\n");
    // Differences are a normal result, status 0, unless --exit-code asks for 1, which is how a
    // script can test for them.
    EXPECT_EQ(RunProgram({FWPACK_BIN, "diff", dir / "a.bin", dir / "b.bin", "--exit-code"}).status, 1);
    const RunResult same = RunProgram({FWPACK_BIN, "diff", dir / "a.bin", dir / "a.bin", "--exit-code"});
    EXPECT_EQ(same.status, 0);
    EXPECT_EQ(same.out, "0 images differ, 4 the same\n");
}

// profiles lists every built-in profile: its flash, its kinds, each slot's position, device
// and partition; the JSON holds the same for a script.
TEST(Fwpack, ProfilesListsEveryProfile) {
    const RunResult text = RunProgram({FWPACK_BIN, "profiles"});
    ASSERT_EQ(text.status, 0) << text.err;
    // The slots come in the profile's order, not by position or offset: activex follows program
    // although it lies before it on the chip. A slot that has a device but no partition gets
    // dashes, and the last two rows have a position only.
    EXPECT_NE(text.out.find("profile 8: NAND flash, at least 11 table entries\n"
                            "  kinds (0xFF): kernel program uboot config bootlogo activex update oem\n"
                            "  role           pos  device      partition          offset       size\n"
                            "  uboot            0  /dev/mtd1   uboot          0x00000000  768.0 KiB\n"
                            "  logo_zh          1  /dev/mtd2   -                       -          -\n"
                            "  config           2  /dev/mtd3   config         0x00340000   10.0 MiB\n"
                            "  kernel           3  /dev/mtd4   kernel         0x00D40000    8.0 MiB\n"
                            "  program          4  /dev/mtd5   program        0x01EC0000   97.2 MiB\n"
                            "  activex          5  /dev/mtd6   ActiveX        0x01540000    7.9 MiB\n"
                            "  backenv          9  /dev/mtd7   backenv        0x01D40000  512.0 KiB\n"
                            "  update_tool      8\n"
                            "  custom_package  10\n"),
              std::string::npos)
        << text.out;
    const RunResult json = RunProgram({FWPACK_BIN, "profiles", "--json"});
    std::string error;
    const nlohmann::json parsed = ParseJson(json.out, &error);
    ASSERT_FALSE(parsed.is_discarded()) << error << json.out;
    // Keys 0 to 8. A new profile changes this number and the bound of the loop, besides the
    // message that lists the known profiles.
    ASSERT_EQ(parsed["profiles"].size(), 9u);
    for (uint32_t key = 0; key < 9; ++key) {
        // The list is in the order of the keys, so the index can serve as the key, which the first
        // check in the loop confirms.
        const nlohmann::json& listed = parsed["profiles"][key];
        const DEVICE_PROFILE_S* profile = UPDATE_FindProfile(key)->pstProfile;
        EXPECT_EQ(listed["key"], key);
        EXPECT_EQ(listed["image_mask"], profile->uiImageMask) << key;
        // Counts the slots that have a device. The JSON leaves out the others, so its index falls
        // behind the profile's as soon as one is missing.
        size_t slots = 0;
        for (uint32_t slot = 0; slot < PROFILE_SLOT_BUTT; ++slot) {
            if (profile->astSlot[slot].pszDevice != nullptr) {
                const nlohmann::json& item = listed["slots"][slots++];
                EXPECT_EQ(item["device"], profile->astSlot[slot].pszDevice) << key << " " << slot;
                EXPECT_EQ(item["position"], profile->astSlot[slot].uiFileIndex) << key << " " << slot;
            }
        }
        // The loop finds slots that are wrong or missing; this finds ones the JSON has too many.
        EXPECT_EQ(listed["slots"].size(), slots) << key;
    }
}

// Long work shows its progress on a terminal (as dd status=progress does), never into a
// file or a pipe, and never with --quiet, which also drops the lines that only say it went
// well.
TEST(Fwpack, ProgressOnATerminalOnly) {
    TempDir dir("fp", ".");  // the build tree's disk: /tmp may be a RAM file system
    {
        std::ofstream image(dir / "kernel.img", std::ios::binary);
    }
    // 32 << 20 bytes are the 32.0 MiB that the progress line must name as its total.
    ASSERT_EQ(truncate((dir / "kernel.img").c_str(), 32 << 20), 0);
    const TestKey key = WriteTestKey(dir.path(), "release", 1);
    const std::string package = dir / "Program.bin";
    const std::vector<std::string> create = {FWPACK_BIN, "create", package, "--inner", "5.21.00.0001", "--pub",
                                             "B1A21P00", "--board", "NVR-N8-NAND", "--image",
                                             "kernel=" + (dir / "kernel.img")};
    // Run once before the cases, as verify, extract and sign need the finished package.
    ASSERT_EQ(RunProgram(create).status, 0);
    // The first text is what the progress line calls the work: the package path for three of the
    // commands, the image's role for extract. Signing writes to another file, so the package stays
    // the same for the runs that follow.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"create " + package, create},
        {"verify " + package, {FWPACK_BIN, "verify", package}},
        {"extract kernel", {FWPACK_BIN, "extract", package, "kernel", dir / "kernel.out"}},
        {"sign " + package, {FWPACK_BIN, "sign", package, "--key", key.privatePem, "--out", dir / "signed.bin"}},
    };
    for (const auto& [what, words] : cases) {
        std::string line;
        for (const std::string& word : words) {
            // The words go through a shell, so each is put in single quotes, which works as long
            // as none contains one itself. The space at the end lets --quiet be added directly.
            line += "'" + word + "' ";
        }
        // The output is captured and is not a terminal, so the same command must succeed without
        // any progress.
        const RunResult plain = RunProgram(words);
        EXPECT_EQ(plain.status, 0) << what << ": " << plain.err;
        EXPECT_EQ(plain.err.find("fwpack: " + what + ": "), std::string::npos) << plain.err;
        // script runs the command on a pseudo-terminal of its own, where standard output and
        // standard error arrive together. That is why progress is looked for in out here, and in
        // err above.
        const RunResult terminal = RunProgram({"/usr/bin/script", "-qec", line, "/dev/null"});
        // The carriage return takes the cursor back to the start of the line, so each state
        // overwrites the one before.
        EXPECT_NE(terminal.out.find("\rfwpack: " + what + ": "), std::string::npos) << what << ": " << terminal.out;
        EXPECT_NE(terminal.out.find(" of 32.0 MiB ("), std::string::npos) << what << ": " << terminal.out;
        const RunResult quiet = RunProgram({"/usr/bin/script", "-qec", line + "--quiet", "/dev/null"});
        EXPECT_EQ(quiet.out.find("\rfwpack: " + what + ": "), std::string::npos) << what << ": " << quiet.out;
        // What only says the work went well is gone too; a finding stays.
        EXPECT_EQ(quiet.out.find(": OK ("), std::string::npos) << what << ": " << quiet.out;
        EXPECT_EQ(quiet.out.find(" entries, "), std::string::npos) << what << ": " << quiet.out;
        EXPECT_EQ(quiet.out.find("signed by key"), std::string::npos) << what << ": " << quiet.out;
    }
}

// A view that never reached its reader is no success: a write error on standard output
// fails the command, with one line that says so.
TEST(Fwpack, AFullStandardOutputFailsTheCommand) {
    // Needed for the two devsim commands in the list, which work on a device folder.
    SimulatedDevice device;
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_EQ(PKG_Build(GoodPackage(), &bytes, &error), 0) << error;
    const std::string package = device / "Program.bin";
    WriteBytes(package, bytes);
    const std::vector<std::vector<std::string>> commands = {
        {FWPACK_BIN, "info", package},          {FWPACK_BIN, "info", "--json", package},
        {FWPACK_BIN, "verify", package},        {FWPACK_BIN, "verify", "--json", package},
        {FWPACK_BIN, "--help"},                 {DEVSIM_BIN, "env", device.path()},
        {DEVSIM_BIN, "verify", device.path(), package, "kernel"}};
    for (const std::vector<std::string>& command : commands) {
        // With exec the program takes the shell's place, so the status is the program's own.
        std::string line = "exec";
        for (const std::string& word : command) {
            line += " '" + word + "'";
        }
        // Writing to /dev/full fails with "No space left on device", so the output is lost
        // although the rest of the work may have gone well.
        const RunResult run = RunProgram({"/bin/sh", "-c", line + " > /dev/full"});
        EXPECT_EQ(run.status, 1) << line;
        const std::string program = command[0] == FWPACK_BIN ? "fwpack" : "devsim";
        // The same wording is expected from both programs, with the name in front as the only
        // difference.
        EXPECT_EQ(run.err, program + ": cannot write standard output: No space left on device\n") << line;
    }
}

TEST(Fwpack, MemoryDoesNotGrowWithThePackage) {
    TempDir dir("fr", ".");  // the build tree's disk: /tmp may be a RAM file system
    // 160 MiB against a limit of 48 MiB: a command that held the image in memory even once would
    // be more than three times over it.
    constexpr uint64_t kImage = 160ull << 20;
    constexpr long kLimitKiB = 48 * 1024;
    {
        std::ofstream image(dir / "kernel.img", std::ios::binary);
    }
    ASSERT_EQ(truncate((dir / "kernel.img").c_str(), static_cast<off_t>(kImage)), 0);
    const std::string package = dir / "Program.bin";
    // The order matters: create writes the package that the others read, and the size of extract's
    // output is checked after the loop.
    const std::vector<std::vector<std::string>> commands = {
        {FWPACK_BIN, "create", package, "--inner", "5.21.00.0001", "--pub", "B1A21P00", "--board", "NVR-N8-NAND",
         "--image", "kernel=" + (dir / "kernel.img")},
        {FWPACK_BIN, "info", package},
        {FWPACK_BIN, "info", "--json", package},
        {FWPACK_BIN, "verify", package},
        {FWPACK_BIN, "extract", package, "kernel", dir / "kernel.out"},
    };
    for (const std::vector<std::string>& argv : commands) {
        const RunResult run = RunProgram(argv);
        EXPECT_EQ(run.status, 0) << argv[1] << ": " << run.err;
        // The peak over the whole run is measured, so even a short-lived large buffer counts.
        EXPECT_LT(run.peakKiB, kLimitKiB) << argv[1] << " " << argv[2];
    }
    EXPECT_EQ(fs::file_size(dir / "kernel.out"), kImage);
    // devsim verify compares the image with its partition a block at a time, too.
    SimulatedDevice device;
    // The kernel partition is filled with zeros at its old size. The image of the sparse file is
    // all zeros too, so no difference ends the comparison early, and it runs until the partition
    // has no room left.
    WriteBytes(device / "dev/mtd4", std::vector<uint8_t>(fs::file_size(device / "dev/mtd4"), 0));
    const RunResult verify = RunProgram({DEVSIM_BIN, "verify", device.path(), package, "kernel"});
    // Profile 8's kernel partition has 8 MiB, far less than the image of 160 MiB, so a mismatch is
    // the expected result; the point is the memory used on the way to it.
    EXPECT_EQ(verify.status, 1) << verify.err;
    EXPECT_EQ(verify.out, "/dev/mtd4 kernel: the image does not fit in the good blocks\n");
    EXPECT_LT(verify.peakKiB, kLimitKiB);
}

}  // namespace
