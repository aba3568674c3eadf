# Cross build for the recorder (32-bit ARM) with Debian's arm-linux-gnueabihf toolchain and the
# armhf libraries of Debian's multiarch layout (scripts/install-cross-deps.sh installs both).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(UPDATE_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${UPDATE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${UPDATE_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${UPDATE_CROSS_TRIPLE})
# Everything is built by this one compiler: GCC 7.1's change of how some arguments are passed
# on ARM concerns no object we link, and its notes would bury the real warnings.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Libraries live in /usr/lib/arm-linux-gnueabihf, headers in /usr/include (shared by every
# architecture) and /usr/include/arm-linux-gnueabihf; the cross compiler's own files are under
# /usr/arm-linux-gnueabihf. Searching the root "/" with the ARM library architecture reaches the
# multiarch folders; the host's libraries sit in /usr/lib/x86_64-linux-gnu and are never seen.
set(CMAKE_FIND_ROOT_PATH /usr/${UPDATE_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Host-only library folders that a bare "/" root would otherwise offer.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/local/lib)

# pkg-config (FindCURL falls back to it) must read the armhf .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${UPDATE_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Tests and tools built for ARM run on this host through Debian's qemu-user.
# "-cpu max" offers every ARMv8 feature a 32-bit system may use (PMULL among them), so the fast
# paths chosen at run time are the ones tried. The armhf C library of the multiarch layout
# (libc6:armhf) serves the dynamic loader; without it, the cross compiler's copy does.
find_program(UPDATE_QEMU_ARM NAMES qemu-arm qemu-arm-static)
if(UPDATE_QEMU_ARM)
  set(UPDATE_QEMU_ARM_ARGS -cpu max)
  if(NOT EXISTS /lib/ld-linux-armhf.so.3)
    list(APPEND UPDATE_QEMU_ARM_ARGS -L /usr/${UPDATE_CROSS_TRIPLE})
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${UPDATE_QEMU_ARM} ${UPDATE_QEMU_ARM_ARGS})
endif()
