/* Runs inside the test VM: the baseline of the program partition's timing. Erases every erase
 * block of a MTD device with the kernel's MEMERASE request, one request per block and nothing
 * else (no bad-block query, no progress), and prints how many blocks there were and how many the
 * driver refused as bad. Usage: vm_eraseblocks DEVICE */
#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    int fd = open(argv[1], O_RDWR | O_CLOEXEC);
    struct mtd_info_user info;
    if (fd < 0 || ioctl(fd, MEMGETINFO, &info) != 0 || info.erasesize == 0) {
        fprintf(stderr, "%s: not a MTD device (%s)\n", argv[1], strerror(errno));
        return 1;
    }
    unsigned blocks = 0, refused = 0;
    for (unsigned start = 0; start + info.erasesize <= info.size; start += info.erasesize) {
        struct erase_info_user request = {start, info.erasesize};
        ++blocks;
        if (ioctl(fd, MEMERASE, &request) != 0) {
            if (errno != EIO) {
                fprintf(stderr, "%s: erase at 0x%x failed (%s)\n", argv[1], start, strerror(errno));
                return 1;
            }
            ++refused; /* a bad block: the driver does not erase it */
        }
    }
    close(fd);
    printf("%u blocks, %u erased, %u refused\n", blocks, blocks - refused, refused);
    return 0;
}
