// Descriptor helpers shared by the flashcp and flash_eraseall applets. The ...OrDie
// routines end the process with status 1 after one "update: " line on standard error.
#pragma once
#include <sys/types.h>

#include <cstddef>

// Repeat the transfer until n bytes are done (a transfer interrupted by a signal is
// retried). Return the count done; the error's negative result when nothing was done.
// FUNC_FullRead also stops at the end of the file.
ssize_t FUNC_FullRead(int fd, void* buffer, size_t n);
ssize_t FUNC_FullWrite(int fd, const void* buffer, size_t n);

int FUNC_OpenOrDie(const char* path, int flags);
off_t FUNC_SeekOrDie(int fd, off_t offset, int whence);
void FUNC_ReadOrDie(int fd, void* buffer, size_t n);
int FUNC_IoctlOrDie(int fd, unsigned long request, void* argument);
void* FUNC_MallocOrDie(size_t n);

// Prints "update: " and the formatted text and a line end on standard error, then ends
// the process with status 1.
[[noreturn]] void FLASH_DieWithMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
