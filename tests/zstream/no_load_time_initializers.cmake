# Fails when a library carries a static initializer of one of the project's
# own C++ sources. gcc and clang name such a routine _GLOBAL__sub_I_ followed
# by the source's file name (ELF) or by the first symbol the source defines
# (mingw): one of the project's namespaces or functions, or REALPluginMain.
# The runtime's own, which a Windows DLL links in statically, are left alone.
#   cmake -DLIBRARY=<path> [-DNM=<nm>] -P no_load_time_initializers.cmake
# A stripped library has no such names left and passes unchecked.
if(NOT LIBRARY OR NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "no library at '${LIBRARY}'")
endif()
if(NOT NM)
  set(NM nm)
endif()
execute_process(COMMAND "${NM}" "${LIBRARY}" OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 AND NOT errors MATCHES "no symbols")
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()
set(own "[A-Za-z0-9_]+\\.cpp|REALPluginMain|[A-Za-z0-9_]*(7zstream|4host|11gzip_detail|Gzip)[A-Za-z0-9_]*")
string(REGEX MATCHALL "_GLOBAL__sub_I_(${own})" initializers "${listing}")
if(initializers)
  list(REMOVE_DUPLICATES initializers)
  message(FATAL_ERROR "${LIBRARY} runs code when it is loaded: ${initializers}")
endif()
message(STATUS "${LIBRARY}: no load-time initializers of the project's sources")
