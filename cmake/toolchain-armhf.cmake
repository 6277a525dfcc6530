# SPDX-License-Identifier: Apache-2.0
# Cross build for 32-bit ARM (Debian armhf: ARMv7-A, hard float), with
# Debian's g++-arm-linux-gnueabihf. ctest runs the tests under qemu-arm.
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
# Tests that start alacenc or alacdec as child processes need the kernel to
# run ARM binaries through binfmt_misc (.ci/run sets that up), with
# QEMU_LD_PREFIX=/usr/arm-linux-gnueabihf in the environment.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ALAC_ARMHF_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${ALAC_ARMHF_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ALAC_ARMHF_TRIPLE}-g++)

# Libraries, headers and packages of the target only; programs of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ALAC_ARMHF_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/${ALAC_ARMHF_TRIPLE})
