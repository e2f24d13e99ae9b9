# 32-bit x86 Windows, the real target of the plug-ins. This machine cannot run
# 32-bit x86 code, so this build names no emulator: its DLLs are checked with
# objdump, and its test programs run under 32-bit wine inside an emulated
# x86_64 guest (scripts/win32-guest.sh), all in one boot.
set(TARN_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
