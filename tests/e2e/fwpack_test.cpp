// The package tool as a firmware engineer runs it: verify judging packages as the device
// would, info and its JSON, extract, and create from a manifest.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <functional>

#include "common/profile.h"
#include "package/crc.h"
#include "package/package_format.h"
#include "package/package_writer.h"
#include "support/devroot.h"
#include "support/servers.h"

namespace {

const DEVICE_PROFILE_S* Profile8() { return UPDATE_FindProfile(8)->pstProfile; }

// A package an "all" update applies completely: kernel (position 3, 5000 bytes at 4096),
// program (4, 7000 at 9096), ActiveX (5, 3000 at 16096), update tool (8, 100 at 19096);
// 11 entries, 19196 bytes.
PKG_DESC_S GoodPackage() {
    PKG_DESC_S desc;
    desc.strInner = "5.21.00.0001";
    desc.strPub = "B1A21P00";
    desc.boards = {"NVR-N8-NAND"};
    desc.images = {PKG_SlotImage(Profile8(), PROFILE_SLOT_KERNEL, PatternBytes(5000, 1)),
                   PKG_SlotImage(Profile8(), PROFILE_SLOT_PROGRAM, PatternBytes(7000, 2)),
                   PKG_SlotImage(Profile8(), PROFILE_SLOT_ACTIVEX, PatternBytes(3000, 3)),
                   PKG_UpdateToolImage(Profile8(), PatternBytes(100, 4))};
    desc.uiMinCount = PKG_MinimumCount(Profile8());
    return desc;
}

void PutLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { PKG_PutLe32(bytes.data() + at, value); }
size_t EntryField(uint32_t position, size_t field) { return PKG_TABLE_OFFSET + position * PKG_ENTRY_LEN + field; }
constexpr size_t kLength = 128;
constexpr size_t kOffset = 132;

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
    return text;
}

struct VerifyCase {
    const char* name;
    std::function<void(PKG_DESC_S&)> describe;       // changes to the good package's description
    std::function<void(std::vector<uint8_t>&)> patch;  // changes to its bytes
    std::vector<std::string> before;                 // words before PKG
    std::vector<std::string> after;                  // words after PKG
    std::vector<std::string> findings;               // exact lines; {CRC} is the counted checksum
    int status;
};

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
    {"CountBelowAnotherProfile", nullptr, nullptr, {"--profile", "3"}, {},
     {"error: count is 11, below 14: the device reads positions up to 13 and takes those from 11 on as absent"}, 1},
    {"ProfileAfterThePackage", nullptr, nullptr, {}, {"--profile", "3"},
     {"error: count is 11, below 14: the device reads positions up to 13 and takes those from 11 on as absent"}, 1},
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
         std::fill(b.begin(), b.begin() + PKG_HEAD_LEN, 0);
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
         d.uiMinCount = 11;
         d.bCrcSumOverride = true;
         d.strCrcSum = "4294967295";
     },
     nullptr, {}, {},
     {"warning: crcSum 4294967295 is above 2147483647: the device reads it as 2147483647 (0x7FFFFFFF); write -1 "
      "instead",
      "error: checksum mismatch: stored 0x7FFFFFFF, counted 0xFFFFFFFF",
      "warning: no kernel image (position 3): an update of \"all\" leaves that partition as it is",
      "warning: no program image (position 4): an update of \"all\" leaves that partition as it is",
      "warning: no ActiveX image (position 5): an update of \"all\" leaves that partition as it is",
      "warning: no ActiveX image and no custom package: an update of \"all\" brings no OEM content"},
     1},
    {"AllKindMissingIsAWarning", [](auto& d) { d.images.erase(d.images.begin() + 2); }, nullptr, {}, {},
     {"warning: no ActiveX image (position 5): an update of \"all\" leaves that partition as it is",
      "warning: no ActiveX image and no custom package: an update of \"all\" brings no OEM content"},
     0},
    {"WarningUnderStrict", [](auto& d) { d.images.erase(d.images.begin() + 1); }, nullptr, {"--strict"}, {},
     {"warning: no program image (position 4): an update of \"all\" leaves that partition as it is"}, 1},
    {"BoardPastThe64th", nullptr,
     [](auto& b) {
         std::string list = "NVR-N8-NAND";  // the writer refuses more than 64: written by hand
         for (int i = 0; i < 64; ++i) {
             list += "$B" + std::to_string(i);
         }
         std::copy(list.begin(), list.end(), b.begin() + PKG_COMPAT_OFFSET);
     },
     {}, {}, {"warning: board type 65 (B63) is past the 64th: the device never examines it"}, 0},
};

void PrintTo(const VerifyCase& c, std::ostream* out) { *out << c.name; }

class FwpackVerify : public ::testing::TestWithParam<VerifyCase> {};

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
    const std::string storedText = bytes.size() >= PKG_CRC_OFFSET ? Hex(FUNC_CountCrc(bytes.data() + PKG_CRC_OFFSET,
                                                                                       bytes.size() - PKG_CRC_OFFSET,
                                                                                       PKG_CRC_INIT))
                                                                  : "";
    if (c.patch) {
        c.patch(bytes);
    }
    const uint32_t counted =
        FUNC_CountCrc(bytes.data() + PKG_CRC_OFFSET, bytes.size() - PKG_CRC_OFFSET, PKG_CRC_INIT);
    const std::string path = dir / "Program.bin";
    WriteBytes(path, bytes);

    std::vector<std::string> argv = {FWPACK_BIN, "verify"};
    argv.insert(argv.end(), c.before.begin(), c.before.end());
    argv.push_back(path);
    argv.insert(argv.end(), c.after.begin(), c.after.end());
    const RunResult result = RunProgram(argv);

    std::string expected;
    for (std::string line : c.findings) {
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{CRC}", Hex(counted)},
                                          std::pair<std::string, std::string>{"{STORED}", storedText}}) {
            if (const size_t at = line.find(mark); at != std::string::npos) {
                line.replace(at, mark.size(), value);
            }
        }
        expected += line + "\n";
    }
    const size_t summary = result.out.rfind(path + ": ");
    ASSERT_NE(summary, std::string::npos) << result.out << result.err;
    EXPECT_EQ(result.out.substr(0, summary), expected);
    EXPECT_EQ(result.status, c.status) << result.out;
    EXPECT_EQ(result.out.compare(summary, path.size() + 4, path + ": OK") == 0, c.status == 0) << result.out;
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Packages, FwpackVerify, ::testing::ValuesIn(kVerifyCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Files that are no package at all are refused by every command that reads one.
TEST(Fwpack, NotAPackageIsRefusedWithItsReason) {
    TempDir dir("fn");
    WriteBytes(dir / "random.bin", PatternBytes(360000, 5));
    WriteBytes(dir / "zeros.bin", std::vector<uint8_t>(8192, 0));
    WriteBytes(dir / "short.bin", std::vector<uint8_t>(100, 'a'));
    std::vector<uint8_t> noFields(8192, 0);
    std::fill(noFields.begin(), noFields.begin() + 10, 'x');
    WriteBytes(dir / "nofields.bin", noFields);
    const std::pair<const char*, const char*> cases[] = {
        {"random.bin", "the version head is not text"},
        {"zeros.bin", "the version head is empty"},
        {"short.bin", "100 bytes, shorter than the 4096 bytes of head and table"},
        {"nofields.bin", "the version head has no \"$\"-separated fields"},
    };
    for (const auto& [name, reason] : cases) {
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"info"}, {"info", "--json"}, {"verify"}, {"extract", "--all", dir / "x"}}) {
            std::vector<std::string> argv = {FWPACK_BIN};
            argv.insert(argv.end(), words.begin(), words.end());
            argv.insert(argv.begin() + 2, dir / name);
            const RunResult result = RunProgram(argv);
            EXPECT_EQ(result.status, 1) << name << " " << words[0];
            EXPECT_EQ(result.out, "") << name << " " << words[0];
            EXPECT_EQ(result.err, "fwpack: " + (dir / name) + ": not a firmware package: " + reason + "\n");
        }
    }
}

TEST(Fwpack, InfoJsonParsesBackToThePackage) {
    TempDir dir("fj");
    PKG_DESC_S desc = GoodPackage();
    desc.boards.push_back("NVR-\"quoted\"\\back");
    desc.images[0].strName = "ker\"nel\\\x01\xff";
    desc.images[1].uiFlashOffset = 0x1EC0000;
    ASSERT_EQ(PKG_WriteFile(dir / "Program.bin", desc, nullptr), 0);
    const RunResult json = RunProgram({FWPACK_BIN, "info", "--json", dir / "Program.bin"});
    ASSERT_EQ(json.status, 0) << json.err;
    const RunResult parsed = RunProgram(
        {"/usr/bin/python3", "-c",
         "import json, sys\n"
         "d = json.load(sys.stdin)\n"
         "t = d['table']\n"
         "print(d['size'], d['profile'], d['count'], d['minimumCount'])\n"
         "print(d['head']['inner'], d['head']['note'], d['head']['public'], d['head']['fields'])\n"
         "print(json.dumps(d['boards']))\n"
         "print(json.dumps(t[3]['name']), t[3]['length'], t[3]['offset'], t[3]['role'], t[3]['inside'])\n"
         "print(t[4]['flashOffset'], t[1]['role'], t[8]['role'], t[8]['length'], len(t))\n"
         "print(json.dumps(d['roles'], sort_keys=True))\n"
         "c = d['checksum']\n"
         "print(c['match'], c['stored'] == c['counted'], str(c['stored'] - (1 << 32) if c['stored'] >= 1 << 31 "
         "else c['stored']) == d['head']['crcSum'])\n"},
        {}, json.out);
    ASSERT_EQ(parsed.status, 0) << parsed.err << json.out;
    EXPECT_EQ(parsed.out,
              "19196 8 11 11\n"
              "5.21.00.0001 fwpack B1A21P00 4\n"
              "[\"NVR-N8-NAND\", \"NVR-\\\"quoted\\\"\\\\back\"]\n"
              "\"ker\\\"nel\\\\\\u0001\\u00ff\" 5000 4096 kernel True\n"
              "32243712 None update tool 100 11\n"
              "{\"activex\": 5, \"config\": 2, \"custom package\": 10, \"kernel\": 3, \"program\": 4, "
              "\"uboot\": 0, \"update tool\": 8}\n"
              "True True True\n");
    // The profile may stand before or after the package.
    const RunResult before = RunProgram({FWPACK_BIN, "info", "--profile", "3", dir / "Program.bin"});
    const RunResult after = RunProgram({FWPACK_BIN, "info", dir / "Program.bin", "--profile", "3"});
    EXPECT_EQ(before.status, 0);
    EXPECT_EQ(before.out, after.out);
    EXPECT_NE(before.out.find("count: 11 (profile 3 reads positions below 14)"), std::string::npos) << before.out;
}

TEST(Fwpack, ExtractWritesEveryImageByteForByte) {
    TempDir dir("fx");
    PKG_DESC_S desc = GoodPackage();
    desc.images.push_back(PKG_CustomImage(Profile8(), PatternBytes(777, 8)));
    ASSERT_EQ(PKG_WriteFile(dir / "Program.bin", desc, nullptr), 0);

    const RunResult all = RunProgram({FWPACK_BIN, "extract", dir / "Program.bin", "--all", dir / "out"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, (dir / "out/3-kernel.bin") + " (5000 bytes)\n" + (dir / "out/4-program.bin") +
                           " (7000 bytes)\n" + (dir / "out/5-activex.bin") + " (3000 bytes)\n" +
                           (dir / "out/8-update-tool.bin") + " (100 bytes)\n" + (dir / "out/10-custom-package.bin") +
                           " (777 bytes)\n");
    EXPECT_EQ(ReadBytes(dir / "out/3-kernel.bin"), desc.images[0].data);
    EXPECT_EQ(ReadBytes(dir / "out/4-program.bin"), desc.images[1].data);
    EXPECT_EQ(ReadBytes(dir / "out/5-activex.bin"), desc.images[2].data);
    EXPECT_EQ(ReadBytes(dir / "out/8-update-tool.bin"), desc.images[3].data);
    EXPECT_EQ(ReadBytes(dir / "out/10-custom-package.bin"), desc.images[4].data);

    // One image by slot name, by position, and to standard output.
    for (const char* which : {"program", "4"}) {
        ASSERT_EQ(RunProgram({FWPACK_BIN, "extract", dir / "Program.bin", which, dir / "one.bin"}).status, 0);
        EXPECT_EQ(ReadBytes(dir / "one.bin"), desc.images[1].data) << which;
    }
    const RunResult custom = RunProgram({FWPACK_BIN, "extract", dir / "Program.bin", "custom", "-"});
    EXPECT_EQ(custom.out, std::string(desc.images[4].data.begin(), desc.images[4].data.end()));
    const RunResult empty = RunProgram({FWPACK_BIN, "extract", dir / "Program.bin", "uboot", dir / "u.bin"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "fwpack: position 0 carries no image\n");
}

TEST(Fwpack, ManifestGivesTheSameBytesEveryTime) {
    TempDir dir("fm");
    WriteBytes(dir / "uImage", PatternBytes(5000, 1));
    WriteBytes(dir / "program.img", PatternBytes(7000, 2));
    WriteBytes(dir / "update", PatternBytes(100, 4));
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
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err,
              "fwpack: warning: no ActiveX image (position 5): an update of \"all\" leaves that partition as it is\n"
              "fwpack: warning: no ActiveX image and no custom package: an update of \"all\" brings no OEM content\n");
    ASSERT_EQ(RunProgram({FWPACK_BIN, "create", dir / "b.bin", "--manifest", dir / "release.manifest"}).status, 0);
    const std::vector<uint8_t> a = ReadBytes(dir / "a.bin");
    EXPECT_EQ(a, ReadBytes(dir / "b.bin"));
    // The same package from command-line options.
    const RunResult options = RunProgram(
        {FWPACK_BIN, "create", dir / "c.bin", "--inner", "5.21.00.0001", "--pub", "B1A21P00", "--board",
         "NVR-N8-NAND", "--board", "NVR-N8-NAND-B", "--image", "kernel=" + (dir / "uImage"), "--image",
         "program=" + (dir / "program.img") + ":0x1EC0000", "--update-tool", dir / "update"});
    ASSERT_EQ(options.status, 0) << options.err;
    EXPECT_EQ(a, ReadBytes(dir / "c.bin"));
    // A command-line option after the manifest's lines wins.
    ASSERT_EQ(RunProgram({FWPACK_BIN, "create", dir / "d.bin", "--manifest", dir / "release.manifest", "--pub",
                          "B1A22P00"})
                  .status,
              0);
    EXPECT_NE(ReadFileText(dir / "d.bin").find("$B1A22P00$"), std::string::npos);

    WriteFileText(dir / "bad.manifest", "inner = 5.21\nversion = 2\n");
    const RunResult bad = RunProgram({FWPACK_BIN, "create", dir / "e.bin", "--manifest", dir / "bad.manifest"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "fwpack: " + (dir / "bad.manifest") + ":2: unknown key 'version'\n");
    // What verify calls an error keeps create from writing the package.
    const RunResult refused = RunProgram({FWPACK_BIN, "create", dir / "f.bin", "--manifest",
                                          dir / "release.manifest", "--pub", "V1.0"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("fwpack: error: public version 'V1.0' is refused by the device"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(std::ifstream(dir / "f.bin").good());
}

TEST(Fwpack, EveryCommandHasHelp) {
    for (const char* command : {"create", "info", "verify", "extract"}) {
        const RunResult help = RunProgram({FWPACK_BIN, command, "-h"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_EQ(help.out.rfind(std::string("usage: fwpack ") + command, 0), 0u) << help.out;
    }
}

}  // namespace
