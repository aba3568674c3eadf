// Built into `update` only when libstdc++ is linked in (UPDATE_STATIC_RUNTIME).
//
// The static libstdc++ of Debian 12 carries std::random_device, which the library's own locale
// start-up pulls in and which calls arc4random, a C library function only since GLIBC 2.36.
// Nothing in this program uses random_device; defining arc4random here keeps the binary
// running on a device with an older C library (time64 calls already need 2.34).
#if defined(UPDATE_GLIBC_COMPAT)
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

extern "C" uint32_t arc4random(void) {
    uint32_t value = 0;
    ssize_t got;
    do {
        got = getrandom(&value, sizeof value, 0);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof value)) {
        return value;
    }
    // A kernel older than 3.17 has no getrandom.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) {
        std::abort();
    }
    close(fd);
    return value;
}
#endif
