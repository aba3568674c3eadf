// Runs inside the test VM: re-seals the boot environment on the kernel's MTD devices
// (/dev/mtd2 and its backup /dev/mtd7) and checks both copies as the boot loader reads
// them. Usage: vm_envcheck PACKAGE_PUBLIC_VERSION EXPECTED_SIZE
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bootenv/env_store.h"
#include "common/version_texts.h"
#include "platform/unique_fd.h"
#include "support/bootenv_reader.h"

namespace {

bool Fail(const std::string& what) {
    std::printf("envcheck: %s\n", what.c_str());
    return false;
}

// Erases the whole partition and writes the copy at its start.
bool WriteCopy(const char* device, const std::vector<uint8_t>& copy) {
    UniqueFd fd(open(device, O_RDWR | O_SYNC));
    mtd_info_user info{};
    if (!fd || ioctl(fd.get(), MEMGETINFO, &info) != 0) {
        return Fail(std::string(device) + ": not a MTD device (" + std::strerror(errno) + ")");
    }
    erase_info_user erase{0, info.size};
    if (ioctl(fd.get(), MEMERASE, &erase) != 0) {
        return Fail(std::string(device) + ": erase failed (" + std::strerror(errno) + ")");
    }
    if (write(fd.get(), copy.data(), copy.size()) != static_cast<ssize_t>(copy.size())) {
        return Fail(std::string(device) + ": write failed (" + std::strerror(errno) + ")");
    }
    return true;
}

bool CheckCopy(const char* device, uint32_t size, const std::vector<std::string>& variables) {
    UniqueFd fd(open(device, O_RDONLY));
    std::vector<uint8_t> bytes(size);
    if (!fd || read(fd.get(), bytes.data(), size) != static_cast<ssize_t>(size)) {
        return Fail(std::string(device) + ": read failed (" + std::strerror(errno) + ")");
    }
    BootEnvCopy copy = BOOTENV_Read(bytes, size);
    if (!copy.valid) {
        char text[96];
        std::snprintf(text, sizeof text, "%s: CRC 0x%08x does not seal 0x%x bytes", device, copy.storedCrc, size);
        return Fail(text);
    }
    if (copy.variables != variables) {
        return Fail(std::string(device) + ": variables changed");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PACKAGE_PUBLIC_VERSION EXPECTED_SIZE\n", argv[0]);
        return 2;
    }
    const uint32_t expected = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
    // The copies start sealed for the other size, so only a reseal makes them valid for this one.
    const uint32_t start = expected == ENV_SIZE_LARGE ? ENV_SIZE_SMALL : ENV_SIZE_LARGE;
    // Different texts in the two copies show a mix-up of primary and backup.
    const std::vector<std::string> primary = {"bootcmd=nand read 0x2000000 0xd40000 0x800000", "copy=primary"};
    const std::vector<std::string> backup = {"bootcmd=nand read 0x2000000 0xd40000 0x800000", "copy=backup"};
    if (!WriteCopy("/dev/mtd2", BOOTENV_Make(start, primary)) ||
        !WriteCopy("/dev/mtd7", BOOTENV_Make(start, backup))) {
        return 1;
    }
    if (CheckCopy("/dev/mtd2", expected, primary) || CheckCopy("/dev/mtd7", expected, backup)) {
        Fail("a copy is already valid for the size it is to be resealed for");
        return 1;
    }
    std::printf("envcheck: (the two lines above are expected: the copies start sealed for 0x%x bytes)\n", start);
    COM_SetVersions("", argv[1]);
    if (ENV_SizeFor(argv[1]) != expected) {
        Fail("unexpected environment size for " + std::string(argv[1]));
        return 1;
    }
    const int result = UPDATE_UpdateEnvCrc();
    if (result != 0) {
        Fail("UPDATE_UpdateEnvCrc returned " + std::to_string(result));
        return 1;
    }
    if (!CheckCopy("/dev/mtd2", expected, primary) || !CheckCopy("/dev/mtd7", expected, backup)) {
        return 1;
    }
    std::printf("envcheck: both copies sealed for 0x%x bytes\n", expected);
    return 0;
}
