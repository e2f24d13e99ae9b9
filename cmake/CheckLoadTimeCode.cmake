# Checks that a plug-in library runs no code of its own when it is loaded or
# unloaded, or when a thread starts or ends in its host.
#   cmake -DLIBRARY=<path> [-DNM=<nm>] [-DOBJDUMP=<objdump>] [-DSANITIZED=ON]
#         -P CheckLoadTimeCode.cmake
# Every entry of the tables that the loader or the C runtime walks must be one
# of the toolchain's own start-up routines:
#   ELF: .preinit_array, .init_array, .fini_array, .ctors, .dtors;
#   PE:  the constructor and destructor lists (__CTOR_LIST__, __DTOR_LIST__)
#        and the C runtime's initializer tables in .CRT (C and C++
#        initializers, TLS callbacks, terminators).
# A library may also hold no thread-local data: a PE template in .tls beyond
# the runtime's two empty markers, or ELF .tdata/.tbss. Entries are named
# through the symbol table, so a stripped library fails: it cannot be checked.
# With SANITIZED the instrumentation's module constructors are accepted too.
cmake_minimum_required(VERSION 3.25)

if(NOT LIBRARY OR NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "CheckLoadTimeCode: no library at '${LIBRARY}'")
endif()
if(NOT NM)
  set(NM nm)
endif()
if(NOT OBJDUMP)
  set(OBJDUMP objdump)
endif()

# The toolchain's start-up routines, named without leading underscores and
# without a stdcall suffix: gcc's frame registration (crtbegin), and
# mingw-w64's C initializer and TLS callbacks.
set(toolchain_routines frame_dummy do_global_dtors_aux register_frame_ctor pre_c_init dyn_tls_init dyn_tls_dtor)
# gcc's and clang's AddressSanitizer module constructors and destructors.
set(sanitizer_routine "^(sub_[ID]_00099_[0-9]+|asan\\.module_(ctor|dtor))$")

function(run_tool output)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "CheckLoadTimeCode: '${ARGN}' failed (${status}): ${errors}")
  endif()
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

# Hex digits of an address, lower case and without leading zeros.
function(normalize_address hex output)
  string(TOLOWER "${hex}" hex)
  string(REGEX REPLACE "^0+" "" hex "${hex}")
  if(hex STREQUAL "")
    set(hex 0)
  endif()
  set(${output} "${hex}" PARENT_SCOPE)
endfunction()

# The bytes of a section, or of part of it, as one string of hex digits in
# file order, from the rows of `objdump -s` (an address, then up to four
# groups of hex digits in a column 35 characters wide).
function(section_bytes section output)
  run_tool(dump "${OBJDUMP}" -s -j "${section}" ${ARGN} "${LIBRARY}")
  string(REPLACE "\n" ";" rows "${dump}")
  set(bytes "")
  foreach(row IN LISTS rows)
    if(row MATCHES "^ ([0-9a-f]+) (.*)$")
      string(SUBSTRING "${CMAKE_MATCH_2}" 0 35 hex)
      string(REPLACE " " "" hex "${hex}")
      string(APPEND bytes "${hex}")
    endif()
  endforeach()
  set(${output} "${bytes}" PARENT_SCOPE)
endfunction()

# Cuts hex bytes into little-endian words of `word_bytes`, giving each as a
# normalized address; a marker word of all ones is given as "-1".
function(little_endian_words bytes output)
  string(LENGTH "${bytes}" length)
  math(EXPR digits "${word_bytes} * 2")
  set(words "")
  set(at 0)
  while(at LESS length)
    string(SUBSTRING "${bytes}" ${at} ${digits} word)
    set(value "")
    string(LENGTH "${word}" word_length)
    set(pair 0)
    while(pair LESS word_length)
      string(SUBSTRING "${word}" ${pair} 2 byte)
      string(PREPEND value "${byte}")
      math(EXPR pair "${pair} + 2")
    endwhile()
    if(value MATCHES "^f+$")
      list(APPEND words "-1")
    else()
      normalize_address("${value}" value)
      list(APPEND words "${value}")
    endif()
    math(EXPR at "${at} + ${digits}")
  endwhile()
  set(${output} "${words}" PARENT_SCOPE)
endfunction()

# ----- the library's format and its symbols ----------------------------------

file(READ "${LIBRARY}" header LIMIT 5 HEX)
string(SUBSTRING "${header}" 0 4 magic)
run_tool(headers "${OBJDUMP}" -h "${LIBRARY}")
# The tables hold addresses: 8 bytes a word on 64-bit libraries, else 4.
set(word_bytes 4)
if(magic STREQUAL "4d5a")
  set(format PE)
  if(headers MATCHES "file format pei-x86-64")
    set(word_bytes 8)
  endif()
else()
  set(format ELF)
  string(SUBSTRING "${header}" 8 2 class)
  if(class STREQUAL "02")
    set(word_bytes 8)
  endif()
endif()

execute_process(COMMAND "${NM}" "${LIBRARY}" OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT symbols MATCHES "[0-9a-fA-F]+ [A-Za-z] ")
  message(FATAL_ERROR "CheckLoadTimeCode: ${LIBRARY} has no symbol table, so its initializers cannot be named: ${errors}")
endif()
string(REPLACE "\n" ";" rows "${symbols}")
foreach(row IN LISTS rows)
  if(row MATCHES "^([0-9a-fA-F]+) [A-Za-z] (.+)$")
    normalize_address("${CMAKE_MATCH_1}" address)
    list(APPEND "names_at_${address}" "${CMAKE_MATCH_2}")
    set("address_of_${CMAKE_MATCH_2}" "${address}")
  endif()
endforeach()

# ----- the tables' entries -----------------------------------------------------

set(problems "")

# Judges the words of one table; zero words and marker words are no entries.
function(check_entries table words)
  set(found "")
  foreach(word IN LISTS words)
    if(word STREQUAL "0" OR word STREQUAL "-1")
      continue()
    endif()
    set(accepted FALSE)
    set(names "${names_at_${word}}")
    foreach(name IN LISTS names)
      string(REGEX REPLACE "^_+" "" plain "${name}")
      string(REGEX REPLACE "@[0-9]+$" "" plain "${plain}")
      if(plain IN_LIST toolchain_routines OR (SANITIZED AND plain MATCHES "${sanitizer_routine}"))
        set(accepted TRUE)
      endif()
    endforeach()
    if(NOT accepted)
      if(names)
        list(JOIN names "/" shown)
      else()
        set(shown "unnamed code at 0x${word}")
      endif()
      list(APPEND found "${table}: ${shown}")
    endif()
  endforeach()
  set(problems ${problems} ${found} PARENT_SCOPE)
endfunction()

function(has_section section output)
  if(headers MATCHES "[ \t]${section}[ \t]")
    set(${output} TRUE PARENT_SCOPE)
  else()
    set(${output} FALSE PARENT_SCOPE)
  endif()
endfunction()

if(format STREQUAL "ELF")
  foreach(section .preinit_array .init_array .fini_array .ctors .dtors)
    has_section("\\${section}" present)
    if(present)
      section_bytes(${section} bytes)
      little_endian_words("${bytes}" words)
      check_entries(${section} "${words}")
    endif()
  endforeach()
  foreach(section .tdata .tbss)
    has_section("\\${section}" present)
    if(present)
      list(APPEND problems "${section}: thread-local data")
    endif()
  endforeach()
else()
  # The lists that the runtime's start-up and exit walk: a marker of all
  # ones, the entries, and a zero word.
  foreach(list_name __CTOR_LIST__ __DTOR_LIST__)
    if(NOT DEFINED "address_of_${list_name}")
      message(FATAL_ERROR "CheckLoadTimeCode: ${LIBRARY} names no ${list_name}")
    endif()
  endforeach()
  foreach(list_name __CTOR_LIST__ __DTOR_LIST__)
    set(start "${address_of_${list_name}}")
    math(EXPR stop "0x${start} + 64 * ${word_bytes}" OUTPUT_FORMAT HEXADECIMAL)
    section_bytes(.text bytes --start-address=0x${start} --stop-address=${stop})
    little_endian_words("${bytes}" words)
    list(POP_FRONT words marker)
    if(NOT marker STREQUAL "-1")
      message(FATAL_ERROR "CheckLoadTimeCode: ${LIBRARY}: ${list_name} does not start with its marker")
    endif()
    list(FIND words 0 end)
    if(end LESS 0)
      message(FATAL_ERROR "CheckLoadTimeCode: ${LIBRARY}: ${list_name} has no end within 64 entries")
    endif()
    list(SUBLIST words 0 ${end} entries)
    check_entries(${list_name} "${entries}")
  endforeach()

  has_section("\\.CRT" present)
  if(present)
    section_bytes(.CRT bytes)
    little_endian_words("${bytes}" words)
    check_entries(.CRT "${words}")
  endif()

  # The runtime's TLS template holds two empty markers; anything more is data
  # the loader sets up for every thread.
  has_section("\\.tls" present)
  if(present)
    section_bytes(.tls bytes)
    string(LENGTH "${bytes}" digits)
    math(EXPR markers "4 * ${word_bytes}")
    if(digits GREATER markers OR NOT bytes MATCHES "^0*$")
      list(APPEND problems ".tls: thread-local data")
    endif()
  endif()
endif()

if(problems)
  list(JOIN problems "; " shown)
  message(FATAL_ERROR "CheckLoadTimeCode: ${LIBRARY} runs code of its own at load or unload: ${shown}")
endif()
message(STATUS "CheckLoadTimeCode: ${LIBRARY} runs no code of its own at load or unload")
