// The archive check over bytes: what a safe archive looks like, and the structures an
// unpacker could be fooled by.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "custom/zip_check.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The last name has two dots inside a component, which is not a ".." component, so searching for
// the two characters alone would wrongly refuse it.
const std::vector<ZipEntry> kGood = {{"oem/", "", kZipDirMode}, {"oem/cfginfo.txt", "cfg"}, {"oem/a..b", "x"}};

// Gives the offset of the first match at or after from, or bytes.size() when there is none, so the
// result can bound a loop. from must not exceed bytes.size().
size_t Find(const Bytes& bytes, const std::string& text, size_t from = 0) {
    auto at = std::search(bytes.begin() + static_cast<long>(from), bytes.end(), text.begin(), text.end());
    return static_cast<size_t>(at - bytes.begin());
}

// make runs inside the test, and reason must match the whole text, empty for a safe archive.
struct ShapeCase {
    const char* name;
    std::function<Bytes()> make;
    CUSTOM_ZIP_CHECK_E verdict;
    const char* reason;
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

const ShapeCase kShapes[] = {
    {"PlainArchive", [] { return MakeZip(kGood); }, CUSTOM_ZIP_SAFE, ""},
    {"EmptyArchive", [] { return MakeZip({}); }, CUSTOM_ZIP_SAFE, ""},
    {"NotAZip", [] { return Bytes{'h', 'e', 'l', 'l', 'o'}; }, CUSTOM_ZIP_NOT_ZIP, "not a zip archive"},
    {"LocalHeadersWithoutDirectory",
     [] {
         Bytes b = MakeZip(kGood);
         // Cuts off the central directory and the end record but keeps the local headers. The
         // bytes still start like a zip, so the verdict is refused and not CUSTOM_ZIP_NOT_ZIP.
         b.resize(Find(b, "PK\x01\x02"));
         return b;
     },
     CUSTOM_ZIP_REFUSED, "no central directory"},
    {"LocalNameDiffersFromCentral",
     [] {
         Bytes b = MakeZip({{"oem/cfginfo.txt", "cfg"}});
         // A local header is 30 bytes long and its name follows, so index 4 of the name, the c of
         // cfginfo.txt, becomes a dot.
         b[30 + 4] = '.';  // "oem/." ... in the local header only
         return b;
     },
     CUSTOM_ZIP_REFUSED, "a local header that names another file than oem/cfginfo.txt"},
    {"LocalSizeDiffersFromCentral",
     [] {
         Bytes b = MakeZip({{"oem/cfginfo.txt", "cfg"}});
         // Offset 18 is the low byte of the compressed size in the local header; the central
         // directory keeps its own value.
         b[18] = 0;
         return b;
     },
     CUSTOM_ZIP_REFUSED, "a local header that gives another size for oem/cfginfo.txt"},
    // A reader of the local header alone would look for a data descriptor behind the data
    // and take what follows for the next entry.
    {"LocalHeaderAloneAnnouncesADataDescriptor",
     [] {
         Bytes b = MakeZip({{"oem/cfginfo.txt", "cfg"}});
         // Bit 3 of the flags at offset 6 says that sizes and checksum follow the data. It is set
         // in the local header only.
         b[6] |= 0x08;
         return b;
     },
     CUSTOM_ZIP_REFUSED, "a local header that gives another size for oem/cfginfo.txt"},
    {"HiddenEntryBeforeTheFirst",
     [] {
         Bytes hidden = MakeZip({{"../evil", "x"}});
         hidden.resize(Find(hidden, "PK\x01\x02"));
         Bytes b = MakeZip({{"oem/a", "a"}});
         // Shift the listed entry behind the hidden one.
         b.insert(b.begin(), hidden.begin(), hidden.end());
         // The hidden part was cut before its central record, so this match belongs to oem/a. Its
         // local header offset (at 42) and the directory offset in the end record (at 16) must
         // follow the shift, or the archive would be refused for those instead of the gap. Only
         // low bytes are written, so both offsets must stay below 256.
         const size_t central = Find(b, "PK\x01\x02");
         b[central + 42] = static_cast<uint8_t>(hidden.size());
         const size_t end = Find(b, "PK\x05\x06");
         b[end + 16] = static_cast<uint8_t>(central);
         return b;
     },
     CUSTOM_ZIP_REFUSED, "bytes between the entries before oem/a"},
    {"BytesAfterTheEndRecord",
     [] {
         Bytes b = MakeZip(kGood);
         b.push_back('!');
         return b;
     },
     CUSTOM_ZIP_REFUSED, "a damaged end record"},
    {"NulInName",
     [] {
         Bytes b = MakeZip({{"oem/x", "x"}});
         // Patches the local and the central name alike, so they still agree and only the NUL is
         // left to object to. It overwrites the slash at index 3, so the reason shows just oem.
         // The loop ends when Find returns b.size().
         for (size_t at = Find(b, "oem/x"); at < b.size(); at = Find(b, "oem/x", at + 1)) {
             b[at + 3] = 0;
         }
         return b;
     },
     CUSTOM_ZIP_REFUSED, "a name holding a NUL byte: oem"},
    {"Zip64Marker",
     [] {
         Bytes b = MakeZip(kGood);
         // All ones in the directory offset, at 16 in the end record, mean that the real value
         // stands in a zip64 record.
         std::memset(b.data() + Find(b, "PK\x05\x06") + 16, 0xFF, 4);
         return b;
     },
     CUSTOM_ZIP_REFUSED, "a zip64 archive"},
    // Two entries that unpack to one file: the unpacker would ask whether to replace it.
    {"NameGivenTwice", [] { return MakeZip({{"oem/a", "1"}, {"oem/b", "2"}, {"oem/a", "3"}}); }, CUSTOM_ZIP_REFUSED,
     "a name that appears twice: oem/a"},
    {"FileAndFolderOfOneName", [] { return MakeZip({{"oem/a", "1"}, {"oem/a/", "", kZipDirMode}}); },
     CUSTOM_ZIP_REFUSED, "a name that appears twice: oem/a"},
    // Either slash starts an absolute name: the unpacker may take a backslash for one.
    {"AbsoluteName", [] { return MakeZip({{"/oem/cfginfo.txt", "cfg"}}); }, CUSTOM_ZIP_REFUSED,
     "an absolute name: /oem/cfginfo.txt"},
    {"BackslashAbsoluteName", [] { return MakeZip({{"\\oem\\cfginfo.txt", "cfg"}}); }, CUSTOM_ZIP_REFUSED,
     "an absolute name: \\oem\\cfginfo.txt"},
    {"EmptyComponent", [] { return MakeZip({{"oem//a", "1"}}); }, CUSTOM_ZIP_REFUSED,
     "a name with an empty or \".\" component: oem//a"},
    {"DotComponent", [] { return MakeZip({{"oem/./a", "1"}}); }, CUSTOM_ZIP_REFUSED,
     "a name with an empty or \".\" component: oem/./a"},
    {"LinkWithAHarmlessTarget", [] { return MakeZip({{"oem/l", "cfginfo.txt", kZipLinkMode}}); }, CUSTOM_ZIP_REFUSED,
     "a symbolic link: oem/l"},
};

class ZipShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ZipShapeTest, IsJudged) {
    const Bytes bytes = GetParam().make();
    std::string reason;
    EXPECT_EQ(CUSTOM_CheckZipBytes(bytes.data(), bytes.size(), &reason), GetParam().verdict);
    EXPECT_EQ(reason, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipShapeTest, ::testing::ValuesIn(kShapes),
                         [](const auto& test) { return std::string(test.param.name); });

// A safe archive tells its entries with the sizes its central directory states.
TEST(ZipCheck, ListsTheEntriesOfASafeArchive) {
    const Bytes bytes = MakeZip(kGood);
    std::string reason;
    std::vector<CUSTOM_ZIP_ENTRY_S> entries;
    ASSERT_EQ(CUSTOM_CheckZipBytes(bytes.data(), bytes.size(), &reason, &entries), CUSTOM_ZIP_SAFE) << reason;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "oem/");
    EXPECT_EQ(entries[1].name, "oem/cfginfo.txt");
    EXPECT_EQ(entries[1].size, 3u);
    EXPECT_EQ(entries[2].name, "oem/a..b");
}

// Archives as Debian's zip writes them: deflated entries, directories, and a streamed entry
// whose sizes follow its data.
TEST(ZipCheck, ArchivesOfTheZipToolPass) {
    TempDir dir{"zc"};
    const std::string root = dir.path();
    WriteFileText(root + "/oem/manuinfo.txt", std::string(5000, 'm'));
    WriteFileText(root + "/oem/res.zip", "res");
    // Behind a pipe to cat, zip cannot seek back to fill in the local header, so it writes the
    // sizes after the data. -fz- keeps it from using zip64, which the check refuses. The streamed
    // entry is named "-", so its passing shows that this check does not require names under oem/.
    RunResult made = RunProgram({"/bin/sh", "-c",
                                 "cd " + root + " && zip -qr files.zip oem && head -c 3000 /etc/services | zip -q -fz- - - | cat > streamed.zip"});
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* name : {"files.zip", "streamed.zip"}) {
        std::string reason;
        EXPECT_EQ(CUSTOM_CheckZipFile((root + "/" + name).c_str(), &reason), CUSTOM_ZIP_SAFE) << name << ": " << reason;
    }
    std::string reason;
    // A file that does not exist counts as refused, not as CUSTOM_ZIP_NOT_ZIP.
    EXPECT_EQ(CUSTOM_CheckZipFile((root + "/none.zip").c_str(), &reason), CUSTOM_ZIP_REFUSED);
}

}  // namespace
