# 32-bit x86 Windows, the real target of the plug-ins. Nothing built here can
# run on this machine (wine's 32-bit mode does not work), so this build has no
# emulator: its programs are built, and its DLLs checked with objdump.
set(TARN_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
