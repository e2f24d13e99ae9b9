# 64-bit x86 Windows; the test programs run under wine64 through
# scripts/wine64-run.sh.
set(TARN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

get_filename_component(_tarn_wine_runner "${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine64-run.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_tarn_wine_runner}")
