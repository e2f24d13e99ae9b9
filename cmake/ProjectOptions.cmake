# Compiler settings shared by every target of the project.

# Warnings on and treated as errors, for gcc and clang alike.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wnon-virtual-dtor
  -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Werror)

# Code that goes into a plug-in library. It never throws, and without
# exceptions its clean-ups need no unwinding, so a plug-in that carries the
# C++ runtime statically (the Windows DLLs) takes in none of the runtime's
# exception support, whose emergency pool a static initializer sets up when
# the library is loaded. gcc's unique symbols would keep a library loaded
# after the host unloads it.
add_library(plugin_code INTERFACE)
target_compile_options(plugin_code INTERFACE -fno-exceptions
  $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)

# Sanitizers for a checked build: -DTARN_SANITIZE=address,undefined
set(TARN_SANITIZE "" CACHE STRING "Comma-separated -fsanitize= list for every target")
if(TARN_SANITIZE)
  add_compile_options(-fsanitize=${TARN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TARN_SANITIZE})
endif()

# A plug-in library: a shared library named exactly NAME (no "lib" prefix)
# that exports REALPluginMain and nothing else.
function(tarn_add_plugin name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  target_link_libraries(${name} PRIVATE project_warnings plugin_code)
  if(WIN32)
    # Carry the runtime inside the DLL so that it imports only system libraries.
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    target_link_options(${name} PRIVATE
      "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/plugin_exports.map"
      -Wl,--exclude-libs,ALL)
    # clang puts a sanitizer runtime into executables only: a sanitized
    # plug-in takes the runtime's symbols from the host program when loaded.
    if(NOT (TARN_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/plugins/" where)
  if(where EQUAL 0)
    set_property(GLOBAL APPEND PROPERTY TARN_PLUGIN_TARGETS ${name})
  endif()
endfunction()

# plugin-libraries.txt in the build directory lists the file of every shipped
# plug-in (those under plugins/; test plug-ins are left out), one a line, so
# that the checks of the built DLLs find each of them without naming them.
function(tarn_write_plugin_list)
  get_property(plugins GLOBAL PROPERTY TARN_PLUGIN_TARGETS)
  set(lines "")
  foreach(plugin IN LISTS plugins)
    string(APPEND lines "$<TARGET_FILE:${plugin}>\n")
  endforeach()
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/plugin-libraries.txt" CONTENT "${lines}")
endfunction()
cmake_language(DEFER CALL tarn_write_plugin_list)
