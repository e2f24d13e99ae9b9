# 32-bit x86 Linux with the host's gcc in -m32 mode (gcc-multilib, lib32z1-dev,
# libgtest-dev:i386). This machine cannot execute i386 programs, so the build
# is declared a cross build: CMAKE_CROSSCOMPILING is then true (tests that need
# the machine's own tools stay out) and the test programs run under qemu's
# user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

# lib32z1-dev installs the 32-bit zlib in /usr/lib32, outside the multiarch
# directory; search it first so that the 64-bit zlib is never picked up.
list(PREPEND CMAKE_LIBRARY_PATH /usr/lib32)

find_program(TARN_QEMU_I386 qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${TARN_QEMU_I386};-L;/")
