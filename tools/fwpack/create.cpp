// fwpack create: a package from command-line options and/or a manifest file.
//
// A manifest holds one "key = value" per line, the keys being create's options without
// their "--": inner, pub, note, board, image, update-tool, custom, profile. Blank lines
// and lines starting with "#" are skipped; blanks around key and value are dropped.
// Relative file names are taken from the manifest's own directory, so a manifest kept in
// version control works from wherever the build runs.
//
// The package streams from the image files into a temporary file beside OUT, which the
// same checks as "fwpack verify" judge before it is renamed over OUT: a refused package,
// a full disk or a signal leave OUT as it was, and memory stays the same for any size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "cli/progress.h"
#include "fwpack/device_rules.h"
#include "fwpack/output.h"
#include "package/package_writer.h"
#include "platform/sys_fs.h"
#include "platform/sys_io.h"
#include "platform/sys_number.h"
#include "platform/unique_fd.h"
#include "sign.h"

namespace {

const CLI_COMMAND_S& CreateCommand() {
    static const CLI_COMMAND_S command = {
        FWPACK_PROGRAM,
        "create",
        "OUT [--manifest FILE] [--inner V] [--pub V] [--board TYPE ...]\n"
        "    [--image POSITION=FILE[:FLASHOFFSET] ...] [--update-tool FILE] [--custom FILE]\n"
        "    [--profile KEY] [--note TEXT] [--sign-key PRIVATE.pem]\n",
        "  POSITION is a table position or a role of the profile: uboot, config, kernel,\n"
        "  program, activex, uboot_slave, kernel_slave, program_slave, tvconfig,\n"
        "  update_tool, custom_package. A manifest line \"key = value\" is the option\n"
        "  --key VALUE; the command line's options come after the manifest's lines (a\n"
        "  later inner, pub, note or profile wins). The same inputs always give the same\n"
        "  bytes. What verify would warn about is printed as a warning; what it would\n"
        "  call an error refuses the package, and OUT keeps what it held. --sign-key\n"
        "  signs the package as it is written (fwpack sign).\n",
        {
            {"manifest", "FILE", "options from a manifest file, one \"key = value\" per line"},
            {"inner", "V", "the inner version"},
            {"pub", "V", "the public version the device compares with its own"},
            {"note", "TEXT", "the head's second field (default fwpack)"},
            {"board", "TYPE", "a board type of the compatibility list (repeatable)"},
            {"image", "POSITION=FILE[:FLASHOFFSET]", "an image at a table position (repeatable)"},
            {"update-tool", "FILE", "the update program the device runs from the package"},
            {"custom", "FILE", "the OEM custom package (a zip archive)"},
            FWPACK_ProfileOption(),
            {"sign-key", "PRIVATE.pem", "sign the package with this Ed25519 key (not in a manifest)"},
            CLI_QuietOption(),
        },
    };
    return command;
}

using Setting = std::pair<std::string, std::string>;  // option without "--", value

// A manifest's keys: create's options but the manifest itself and the signing key (a
// private key's path stays out of files kept in version control).
bool IsManifestKey(const std::string& key) {
    const std::vector<CLI_OPTION_S>& options = CreateCommand().options;
    return key != "manifest" && key != "sign-key" && key != "quiet" &&
           std::any_of(options.begin(), options.end(), [&](const CLI_OPTION_S& option) { return key == option.name; });
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string FromDir(const std::string& dir, const std::string& path) {
    return path.empty() || path[0] == '/' || dir.empty() ? path : dir + "/" + path;
}

// CLI_PARSED, CLI_FAILED when the manifest cannot be read, CLI_USAGE for a wrong line.
int ReadManifest(const std::string& path, std::vector<Setting>* settings, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read manifest " + path;
        return CLI_FAILED;
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        const std::string where = path + ":" + std::to_string(number) + ": ";
        const std::string text = Trim(line);
        if (text.empty() || text[0] == '#') {
            continue;
        }
        const size_t equals = text.find('=');
        if (equals == std::string::npos) {
            *error = where + "a line is \"key = value\"";
            return CLI_USAGE;
        }
        const std::string key = Trim(text.substr(0, equals));
        std::string value = Trim(text.substr(equals + 1));
        if (!IsManifestKey(key)) {
            *error = where + "unknown key '" + key + "'";
            return CLI_USAGE;
        }
        if (value.empty()) {
            *error = where + key + " has no value";
            return CLI_USAGE;
        }
        if (key == "update-tool" || key == "custom") {
            value = FromDir(dir, value);
        } else if (key == "image") {
            const size_t at = value.find('=');
            if (at != std::string::npos) {
                value = Trim(value.substr(0, at)) + "=" + FromDir(dir, Trim(value.substr(at + 1)));
            }
        }
        settings->emplace_back(key, value);
    }
    return CLI_PARSED;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.substr(0, sizeof FILE_STRUCT_S{}.FileName - 1);
}

// An input file as an image source: its length now, its bytes read when the writer asks.
bool OpenImage(const std::string& path, PKG_IMAGE_S* image, std::string* error) {
    bool notRegular = false;
    auto fd = std::make_shared<UniqueFd>(SYS_OpenRegularFile(path.c_str(), &notRegular));
    struct stat status {};
    if (!*fd || fstat(fd->get(), &status) != 0) {
        const int code = errno;
        *error = notRegular ? path + " is not a regular file" : "cannot read " + path + ": " + std::strerror(code);
        return false;
    }
    image->strName = BaseName(path);
    image->ullLength = static_cast<uint64_t>(status.st_size);
    image->read = [fd, path](uint8_t* buffer, size_t length, std::string* failure) {
        const SYS_TRANSFER_S got = SYS_ReadFull(fd->get(), buffer, length);
        if (!got.Whole(length)) {
            *failure = got.error != 0 ? "cannot read " + path + ": " + std::strerror(got.error)
                                      : path + " became shorter while it was read";
            return false;
        }
        return true;
    };
    return true;
}

// What went wrong while the settings were turned into a package description.
struct Problem {
    int status = CLI_PARSED;  // CLI_USAGE: a wrong setting; CLI_FAILED: an input that cannot be read
    std::string text;
    bool Set(int code, std::string message) {
        status = code;
        text = std::move(message);
        return false;
    }
};

// POSITION=FILE[:FLASHOFFSET]. A trailing ":N" is the flash offset when N is a number and
// FILE:N does not name a file itself; a trailing ":" ends the file name (img:0x100: is the
// file img:0x100, with no flash offset).
bool ParseImage(const std::string& text, const DEVICE_PROFILE_S* profile, PKG_IMAGE_S* image, Problem* problem) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
        return problem->Set(CLI_USAGE, "--image wants POSITION=FILE[:FLASHOFFSET], not '" + text + "'");
    }
    std::string file = text.substr(equals + 1);
    std::string error;
    if (!FWPACK_PositionOf(text.substr(0, equals), profile, &image->uiPosition, &error)) {
        return problem->Set(CLI_USAGE, error);
    }
    uint64_t number = 0;
    const size_t colon = file.rfind(':');
    struct stat named {};
    if (colon != std::string::npos && colon + 1 == file.size()) {
        file.resize(colon);
    } else if (colon != std::string::npos && SYS_ParseNumber(file.substr(colon + 1), UINT32_MAX, &number) &&
               stat(file.c_str(), &named) != 0) {
        image->uiFlashOffset = static_cast<uint32_t>(number);
        file.resize(colon);
    }
    return OpenImage(file, image, &error) || problem->Set(CLI_FAILED, error);
}

// The package the settings describe, its images still in their files.
bool Describe(const std::vector<Setting>& settings, const DEVICE_PROFILE_S* profile, PKG_DESC_S* desc,
              Problem* problem) {
    bool haveInner = false;
    bool havePub = false;
    for (const auto& [key, value] : settings) {
        PKG_IMAGE_S image;
        if (key == "inner") {
            desc->strInner = value;
            haveInner = true;
        } else if (key == "pub") {
            desc->strPub = value;
            havePub = true;
        } else if (key == "note") {
            desc->strNote = value;
        } else if (key == "board") {
            desc->boards.push_back(value);
        } else if (key == "image") {
            if (!ParseImage(value, profile, &image, problem)) {
                return false;
            }
            desc->images.push_back(std::move(image));
        } else if (key == "update-tool" || key == "custom") {
            image.uiPosition = key == "custom" ? PKG_CustomPosition(profile) : PKG_UpdateToolPosition(profile);
            std::string error;
            if (!OpenImage(value, &image, &error)) {
                return problem->Set(CLI_FAILED, error);
            }
            desc->images.push_back(std::move(image));
        }
    }
    std::vector<std::string> missing;
    if (!haveInner) {
        missing.emplace_back("an inner version (--inner)");
    }
    if (!havePub) {
        missing.emplace_back("a public version (--pub)");
    }
    if (desc->boards.empty()) {
        missing.emplace_back("a board type (--board)");
    }
    if (!missing.empty()) {
        std::string text = "create needs " + missing[0];
        for (size_t i = 1; i < missing.size(); ++i) {
            text += (i + 1 == missing.size() ? " and " : ", ") + missing[i];
        }
        return problem->Set(CLI_USAGE, text);
    }
    desc->uiMinCount = PKG_MinimumCount(profile);
    return true;
}

// Streams the package into the temporary file; its checksum in *crc.
bool WritePackage(const PKG_DESC_S& desc, FWPACK_AtomicFile* out, uint32_t* crc, std::string* error) {
    PKG_SINK_S sink;
    sink.append = [out](const uint8_t* data, size_t length, std::string* failure) {
        if (const SYS_TRANSFER_S put = SYS_WriteFull(out->Fd(), data, length); !put.Whole(length)) {
            *failure = "cannot write " + out->Path() + ": " + std::strerror(put.Cause());
            return false;
        }
        CLI_Progress::AddToCurrent(length);
        return true;
    };
    sink.putHead = [out](const uint8_t* head, size_t length, std::string* failure) {
        if (pwrite(out->Fd(), head, length, 0) != static_cast<ssize_t>(length)) {
            const int code = errno;
            *failure = "cannot write " + out->Path() + ": " + std::strerror(code);
            return false;
        }
        return true;
    };
    return PKG_Write(desc, sink, crc, error) == 0;
}

// The written package judged as verify judges it: the findings on standard error; false
// when one of them is an error.
bool Judge(const std::string& temp, uint32_t crc, const FWPACK_DEVICE_S& device, uint32_t* count,
           std::string* error) {
    const DEVICE_PROFILE_S* profile = device.profile;
    PKG_PackageFile package;
    if (!package.Open(temp, error)) {
        return false;
    }
    std::vector<PKG_FINDING_S> findings;
    const std::string reason = package.NotPackageReason();
    if (!reason.empty()) {
        findings.push_back({PKG_SEVERITY_ERROR, "not a firmware package: " + reason});
    } else {
        findings = PKG_Lint(package.View(crc), profile);
        for (PKG_FINDING_S& finding : FWPACK_DeviceFindings(package, device)) {
            findings.push_back(std::move(finding));
        }
    }
    if (!package.ReadError().empty()) {
        *error = package.ReadError();
        return false;
    }
    unsigned errors = 0;
    for (const PKG_FINDING_S& finding : findings) {
        const bool isError = finding.eSeverity == PKG_SEVERITY_ERROR;
        errors += isError ? 1 : 0;
        std::fprintf(stderr, "fwpack: %s: %s\n", isError ? "error" : "warning", finding.strText.c_str());
    }
    *count = package.Count();
    return errors == 0;
}

// The settings in their order: the manifests' lines, then the command line's options.
int GatherSettings(const CLI_COMMAND_S& command, const CLI_ARGS_S& args, std::vector<Setting>* settings) {
    std::string error;
    for (const std::string& manifest : args.Values("manifest")) {
        const int status = ReadManifest(manifest, settings, &error);
        if (status != CLI_PARSED) {
            return status == CLI_USAGE ? CLI_UsageError(command, error) : FWPACK_Error(error);
        }
    }
    for (const auto& [option, value] : args.given) {
        if (option != "manifest" && option != "sign-key" && option != "quiet") {
            settings->emplace_back(option, value);
        }
    }
    return CLI_PARSED;
}

// The package the settings describe, for the profile they name (the last one given counts,
// from the manifest or the command line): a profile named is the device it is judged for.
int DescribePackage(const CLI_COMMAND_S& command, const std::vector<Setting>& settings, PKG_DESC_S* desc,
                    FWPACK_DEVICE_S* device) {
    CLI_ARGS_S profileWords;
    for (const auto& setting : settings) {
        if (setting.first == "profile") {
            profileWords.given.push_back(setting);
        }
    }
    const int status = FWPACK_SelectProfile(command, profileWords, &device->profile, &device->key);
    if (status != CLI_PARSED) {
        return status;
    }
    device->named = !profileWords.given.empty();
    Problem problem;
    if (!Describe(settings, device->profile, desc, &problem)) {
        return problem.status == CLI_USAGE ? CLI_UsageError(command, problem.text) : FWPACK_Error(problem.text);
    }
    return CLI_PARSED;
}

// The package written beside OUT, signed when asked, judged as the device would judge it,
// and only then put in OUT's place.
int WriteOut(const CLI_ARGS_S& args, const PKG_DESC_S& desc, const FWPACK_DEVICE_S& device) {
    const std::string out = args.operands[0];
    std::string error;
    // The key is read before a byte is written: a key that cannot sign refuses at once.
    PKG_SIGNING_KEY_T signingKey;
    if (args.Has("sign-key") && !(signingKey = PKG_LoadSigningKey(args.Value("sign-key"), &error))) {
        return FWPACK_Error(out + " not written: " + error);
    }
    FWPACK_AtomicFile file;
    uint32_t crc = 0;
    uint32_t count = 0;
    // Signed: streamed once more, into a second temporary file beside OUT.
    FWPACK_AtomicFile signedFile;
    FWPACK_AtomicFile* result = &file;
    const bool quiet = args.Has("quiet");
    {
        uint64_t total = PKG_CRC_OFFSET;
        for (const PKG_IMAGE_S& image : desc.images) {
            total += image.Length();
        }
        CLI_Progress progress(FWPACK_PROGRAM, "create " + out, signingKey ? 2 * total : total, quiet);
        if (!file.Open(out, &error) || !WritePackage(desc, &file, &crc, &error)) {
            return FWPACK_Error(error);
        }
        if (signingKey) {
            if (!signedFile.Open(out, &error) ||
                !FWPACK_SignInto(file.TempPath(), &signedFile, *signingKey, &crc, &error)) {
                return FWPACK_Error(out + " not written: " + error);
            }
            file.Discard();
            result = &signedFile;
        }
    }
    error.clear();
    if (!Judge(result->TempPath(), crc, device, &count, &error)) {
        return FWPACK_Error(error.empty() ? out + " not written: the device would refuse or misapply it" : error);
    }
    struct stat written {};
    fstat(result->Fd(), &written);
    if (!result->Commit(&error)) {
        return FWPACK_Error(error);
    }
    if (quiet) {
        return CLI_OK;
    }
    // A package on standard output keeps it for itself.
    std::fprintf(out == "-" ? stderr : stdout, "%s: %" PRIu32 " entries, %" PRIu64 " bytes, checksum 0x%08" PRIX32 "\n",
                 out.c_str(), count, static_cast<uint64_t>(written.st_size), crc);
    return CLI_OK;
}

}  // namespace

int FWPACK_Create(int argc, char** argv) {
    const CLI_COMMAND_S& command = CreateCommand();
    CLI_ARGS_S args;
    int status = CLI_Parse(command, argc, argv, &args);
    if (status == CLI_PARSED) {
        status = CLI_CheckOperands(command, args, 1, 1);
    }
    std::vector<Setting> settings;
    if (status == CLI_PARSED) {
        status = GatherSettings(command, args, &settings);
    }
    PKG_DESC_S desc;
    FWPACK_DEVICE_S device;
    if (status == CLI_PARSED) {
        status = DescribePackage(command, settings, &desc, &device);
    }
    return status == CLI_PARSED ? WriteOut(args, desc, device) : status;
}

bool FWPACK_WritePackage(const PKG_DESC_S& desc, FWPACK_AtomicFile* out, uint32_t* crc, std::string* error) {
    return WritePackage(desc, out, crc, error);
}
