// Runs inside the test VM: asks the kernel which erase blocks of a MTD device are bad and
// prints the numbers of the good ones, one a line, so that a shell can read a partition back
// with dd the way a writer that skips bad blocks laid it out. Usage: vm_goodblocks DEVICE
#include <fcntl.h>
#include <sys/types.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    mtd_info_user info{};
    if (fd < 0 || ioctl(fd, MEMGETINFO, &info) != 0 || info.erasesize == 0) {
        std::fprintf(stderr, "%s: not a MTD device (%s)\n", argv[1], std::strerror(errno));
        return 1;
    }
    for (uint32_t block = 0; block < info.size / info.erasesize; ++block) {
        long long at = static_cast<long long>(block) * info.erasesize;
        const int bad = ioctl(fd, MEMGETBADBLOCK, &at);
        if (bad < 0 && errno != EOPNOTSUPP) {
            std::fprintf(stderr, "%s: bad block query at 0x%llx failed (%s)\n", argv[1],
                         static_cast<unsigned long long>(at), std::strerror(errno));
            return 1;
        }
        if (bad <= 0) {
            std::printf("%u\n", block);
        }
    }
    close(fd);
    return 0;
}
