# Checks that a plug-in library runs no code of its own when it is loaded or
# unloaded, or when a thread starts or ends in its host.
#   cmake -DLIBRARY=<path> [-DNM=<nm>] [-DOBJDUMP=<objdump>] [-DREADELF=<binutils readelf>]
#         [-DSANITIZED=ON] -P CheckLoadTimeCode.cmake
# Every entry of the tables that the loader or the C runtime walks must be one
# of the toolchain's own start-up routines:
#   ELF: .preinit_array, .init_array, .fini_array, .ctors, .dtors;
#   PE:  the constructor and destructor lists (__CTOR_LIST__, __DTOR_LIST__)
#        and the C runtime's initializer tables in .CRT (C and C++
#        initializers, TLS callbacks, terminators).
# The check fails closed: a word whose value at load time it cannot tell is a
# problem. An ELF table word is judged by its dynamic relocation when it has
# one (readelf's view of the dynamic section, as the loader applies them),
# else by the word in the file; a PE table word by the word in the file.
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
if(NOT READELF)
  set(READELF readelf)
endif()

# The toolchain's start-up routines, named without leading underscores and
# without a stdcall suffix: gcc's frame registration (crtbegin), and
# mingw-w64's C initializer and TLS callbacks.
set(toolchain_routines frame_dummy do_global_dtors_aux register_frame_ctor pre_c_init dyn_tls_init dyn_tls_dtor)
# gcc's and clang's AddressSanitizer module constructors and destructors.
set(sanitizer_routine "^(sub_[ID]_00099_[0-9]+|asan\\.module_(ctor|dtor))$")
# The markers that mingw-w64's runtime puts at both ends of each .CRT table
# (__xc_a ... __xc_z and so on), named like the routines above.
set(crt_table_marker "^x[a-z]_[az]$")

# ELF dynamic relocations the check can resolve: those whose target is an
# address in the library (the addend, or for REL the word in the file), and
# those whose target is a symbol.
set(relative_relocations R_X86_64_RELATIVE R_386_RELATIVE)
set(symbol_relocations R_X86_64_64 R_X86_64_GLOB_DAT R_X86_64_JUMP_SLOT R_386_32 R_386_GLOB_DAT R_386_JUMP_SLOT)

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
  string(REGEX REPLACE "^0x" "" hex "${hex}")
  string(REGEX REPLACE "^0+" "" hex "${hex}")
  if(hex STREQUAL "")
    set(hex 0)
  endif()
  set(${output} "${hex}" PARENT_SCOPE)
endfunction()

# The normalized address `bytes` past the hex address `hex`.
function(address_plus hex bytes output)
  math(EXPR sum "0x${hex} + ${bytes}" OUTPUT_FORMAT HEXADECIMAL)
  normalize_address("${sum}" sum)
  set(${output} "${sum}" PARENT_SCOPE)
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

# Cuts hex bytes into little-endian words of `size` bytes, giving each as a
# normalized address.
function(little_endian_words bytes size output)
  string(LENGTH "${bytes}" length)
  math(EXPR digits "${size} * 2")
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
    normalize_address("${value}" value)
    list(APPEND words "${value}")
    math(EXPR at "${at} + ${digits}")
  endwhile()
  set(${output} "${words}" PARENT_SCOPE)
endfunction()

# ----- the library's format, its sections and its symbols --------------------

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
math(EXPR word_digits "${word_bytes} * 2")
math(EXPR word_last_byte "${word_bytes} - 1")
string(REPEAT "f" ${word_digits} all_ones)

# Whether the library has a section, and if so its address and size in bytes
# (from `objdump -h`: index, name, size, address).
function(find_section section)
  string(REPLACE "." "\\." pattern "${section}")
  if(headers MATCHES "\n *[0-9]+ ${pattern} +([0-9a-f]+) +([0-9a-f]+) ")
    normalize_address("${CMAKE_MATCH_2}" address)
    math(EXPR size "0x${CMAKE_MATCH_1}")
    set(section_present TRUE PARENT_SCOPE)
    set(section_address "${address}" PARENT_SCOPE)
    set(section_size "${size}" PARENT_SCOPE)
  else()
    set(section_present FALSE PARENT_SCOPE)
  endif()
endfunction()

# The words of a whole section; a section whose contents objdump does not
# give in full (one that occupies no file space) cannot be judged.
function(section_words section size output)
  section_bytes(${section} bytes)
  string(LENGTH "${bytes}" digits)
  math(EXPR expected "${size} * 2")
  if(NOT digits EQUAL expected)
    message(FATAL_ERROR "CheckLoadTimeCode: ${LIBRARY}: the contents of ${section} cannot be read (${digits} of ${expected} hex digits)")
  endif()
  little_endian_words("${bytes}" ${word_bytes} words)
  set(${output} "${words}" PARENT_SCOPE)
endfunction()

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

# A symbol's name as the lists above give it: no leading underscores, no
# stdcall suffix, no ELF symbol version.
function(plain_name name output)
  string(REGEX REPLACE "^_+" "" name "${name}")
  string(REGEX REPLACE "@.*$" "" name "${name}")
  set(${output} "${name}" PARENT_SCOPE)
endfunction()

# ----- judging the tables' entries ---------------------------------------------

set(problems "")

# Judges an entry by the names of its target: one of them has to be a
# toolchain routine. `unnamed` describes a target that has no name.
function(judge_names table names unnamed)
  foreach(name IN LISTS names)
    plain_name("${name}" plain)
    if(plain IN_LIST toolchain_routines OR (SANITIZED AND plain MATCHES "${sanitizer_routine}"))
      return()
    endif()
  endforeach()
  if(names)
    list(JOIN names "/" shown)
  else()
    set(shown "${unnamed}")
  endif()
  set(problems ${problems} "${table}: ${shown}" PARENT_SCOPE)
endfunction()

# Judges an entry that calls the code at an address of the library.
function(judge_address table address)
  judge_names("${table}" "${names_at_${address}}" "unnamed code at 0x${address}")
  set(problems ${problems} PARENT_SCOPE)
endfunction()

function(add_problem text)
  set(problems ${problems} "${text}" PARENT_SCOPE)
endfunction()

if(format STREQUAL "ELF")
  # The dynamic relocations, as the loader finds them through the dynamic
  # section (REL, RELA, RELR and PLT tables), keyed by the address they
  # patch: "layout|type|rest of the row".
  run_tool(relocation_dump "${READELF}" --use-dynamic --relocs --wide "${LIBRARY}")
  string(REPLACE "\n" ";" rows "${relocation_dump}")
  set(layout "")
  set(expected -1)
  set(count 0)
  # A relocation table read in part would let a relocated entry pass as a
  # plain file word: every table must yield as many rows as it holds.
  macro(close_relocation_table)
    if(NOT expected EQUAL -1 AND NOT count EQUAL expected)
      message(FATAL_ERROR "CheckLoadTimeCode: ${LIBRARY}: read ${count} of the ${expected} relocations of a dynamic relocation table")
    endif()
    set(expected -1)
    set(count 0)
  endmacro()
  foreach(row IN LISTS rows)
    if(row MATCHES "^'([A-Z]+)' relocation section at offset 0x[0-9a-f]+ contains ([0-9]+) bytes")
      close_relocation_table()
      set(table_kind "${CMAKE_MATCH_1}")
      set(table_bytes "${CMAKE_MATCH_2}")
      set(layout "")
      if(table_kind STREQUAL "RELR")
        set(layout RELR)
      endif()
    elseif(row MATCHES "^ *Offset +Info +Type ")
      # The columns say whether the rows carry their addends.
      if(row MATCHES "Addend")
        set(layout RELA)
        math(EXPR expected "${table_bytes} / (3 * ${word_bytes})")
      else()
        set(layout REL)
        math(EXPR expected "${table_bytes} / (2 * ${word_bytes})")
      endif()
    elseif(layout STREQUAL "RELR" AND row MATCHES "^ *([0-9]+) offsets$")
      set(expected "${CMAKE_MATCH_1}")
    elseif(layout MATCHES "^RELA?$" AND row MATCHES "^([0-9a-f]+) +[0-9a-f]+ +([A-Za-z0-9_]+) *(.*)$")
      normalize_address("${CMAKE_MATCH_1}" at)
      string(STRIP "${CMAKE_MATCH_3}" rest)
      list(APPEND "relocations_at_${at}" "${layout}|${CMAKE_MATCH_2}|${rest}")
      math(EXPR count "${count} + 1")
    elseif(layout STREQUAL "RELR" AND row MATCHES "^([0-9a-f]+)$")
      normalize_address("${CMAKE_MATCH_1}" at)
      list(APPEND "relocations_at_${at}" "RELR|RELR|")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  close_relocation_table()

  # Judges one word of a table. The word in the file is the entry only when
  # no relocation patches it; a relocated word is judged by the target that
  # the relocation gives it. A zero word is refused: the loader calls every
  # word of these arrays, gcc's crtbegin here keeps no marked lists in .ctors
  # or .dtors, and a linker such as lld leaves zeros in the file where a RELA
  # relocation puts the entry at load time.
  function(judge_elf_word table at word)
    set(relocations "${relocations_at_${at}}")
    # A relocation that starts inside the word patches part of it.
    foreach(inside RANGE 1 ${word_last_byte})
      address_plus("${at}" ${inside} part)
      if(DEFINED "relocations_at_${part}")
        add_problem("${table}: a relocation at 0x${part} patches part of the word at 0x${at}")
      endif()
    endforeach()
    list(LENGTH relocations relocation_count)
    if(relocation_count EQUAL 0)
      if(word STREQUAL "0")
        add_problem("${table}: an empty word at 0x${at} that no relocation fills")
      else()
        judge_address("${table}" "${word}")
      endif()
    elseif(relocation_count GREATER 1)
      add_problem("${table}: ${relocation_count} relocations patch the word at 0x${at}")
    else()
      string(REGEX MATCH "^([A-Z]+)\\|([^|]*)\\|(.*)$" parts "${relocations}")
      set(layout "${CMAKE_MATCH_1}")
      set(type "${CMAKE_MATCH_2}")
      set(rest "${CMAKE_MATCH_3}")
      # REL and RELR keep the addend in the file word, RELA in the row; a
      # symbol is the target only with no addend.
      if(layout STREQUAL "RELR" OR (layout STREQUAL "REL" AND type IN_LIST relative_relocations))
        judge_address("${table}" "${word}")
      elseif(layout STREQUAL "RELA" AND type IN_LIST relative_relocations AND rest MATCHES "^([0-9a-f]+)$")
        normalize_address("${CMAKE_MATCH_1}" target)
        judge_address("${table}" "${target}")
      elseif(layout STREQUAL "RELA" AND type IN_LIST symbol_relocations AND rest MATCHES "^[0-9a-f]+ +([^ ]+) \\+ 0$")
        judge_names("${table}" "${CMAKE_MATCH_1}" "")
      elseif(layout STREQUAL "REL" AND type IN_LIST symbol_relocations AND word STREQUAL "0"
             AND rest MATCHES "^[0-9a-f]+ +([^ ]+)$")
        judge_names("${table}" "${CMAKE_MATCH_1}" "")
      elseif(type IN_LIST relative_relocations OR type IN_LIST symbol_relocations)
        add_problem("${table}: ${type} relocation at 0x${at} to '${rest}' (file word 0x${word}), a target the check cannot name")
      else()
        add_problem("${table}: ${type} relocation at 0x${at}, a kind the check does not resolve")
      endif()
    endif()
    set(problems ${problems} PARENT_SCOPE)
  endfunction()

  foreach(section .preinit_array .init_array .fini_array .ctors .dtors)
    find_section(${section})
    if(section_present)
      section_words(${section} ${section_size} words)
      set(at "${section_address}")
      foreach(word IN LISTS words)
        judge_elf_word(${section} "${at}" "${word}")
        address_plus("${at}" ${word_bytes} at)
      endforeach()
    endif()
  endforeach()
  foreach(section .tdata .tbss)
    find_section(${section})
    if(section_present)
      list(APPEND problems "${section}: thread-local data")
    endif()
  endforeach()
else()
  # A PE loader applies base relocations (.reloc) only by adding the load
  # delta to the address a word already holds, and the runtime's walks skip
  # or stop at null words: the word in the file is what they see. So a zero
  # word is no entry there, as long as nothing fills it at load time; only
  # the runtime's own markers (the zero word that ends a constructor list,
  # the __x?_a and __x?_z words at both ends of each .CRT table) may be zero.
  # What does change a word at load: a base relocation on a zero word (it
  # becomes the delta), and mingw-w64's pseudo-relocations, which the runtime
  # applies before it runs the initializers.
  run_tool(private_headers "${OBJDUMP}" -p "${LIBRARY}")
  if(NOT private_headers MATCHES "\nImageBase[ \t]+([0-9a-fA-F]+)")
    message(FATAL_ERROR "CheckLoadTimeCode: ${LIBRARY}: objdump gives no ImageBase")
  endif()
  normalize_address("${CMAKE_MATCH_1}" image_base)

  # Base relocations: "reloc N offset X [RVA] TYPE" rows in blocks of
  # "Number of fixups N" (ABSOLUTE ones are padding).
  string(REPLACE "\n" ";" rows "${private_headers}")
  set(expected -1)
  set(count 0)
  macro(close_fixup_block)
    if(NOT expected EQUAL -1 AND NOT count EQUAL expected)
      message(FATAL_ERROR "CheckLoadTimeCode: ${LIBRARY}: read ${count} of the ${expected} fixups of a base relocation block")
    endif()
    set(count 0)
  endmacro()
  foreach(row IN LISTS rows)
    if(row MATCHES "Number of fixups ([0-9]+)")
      close_fixup_block()
      set(expected "${CMAKE_MATCH_1}")
    elseif(row MATCHES "^[ \t]*reloc +[0-9]+ offset +[0-9a-f]+ \\[([0-9a-f]+)\\] ([A-Za-z0-9_]+)")
      math(EXPR count "${count} + 1")
      if(NOT CMAKE_MATCH_2 STREQUAL "ABSOLUTE")
        address_plus("${image_base}" "0x${CMAKE_MATCH_1}" at)
        set("patched_at_${at}" "a base relocation")
      endif()
    endif()
  endforeach()
  close_fixup_block()

  # Pseudo-relocations: a header of three 32-bit words (0, 0, 1), then
  # (symbol, target, flags) triples of image offsets.
  if(DEFINED address_of___RUNTIME_PSEUDO_RELOC_LIST__ AND DEFINED address_of___RUNTIME_PSEUDO_RELOC_LIST_END__
     AND NOT address_of___RUNTIME_PSEUDO_RELOC_LIST__ STREQUAL address_of___RUNTIME_PSEUDO_RELOC_LIST_END__)
    section_bytes(.rdata bytes --start-address=0x${address_of___RUNTIME_PSEUDO_RELOC_LIST__}
                  --stop-address=0x${address_of___RUNTIME_PSEUDO_RELOC_LIST_END__})
    little_endian_words("${bytes}" 4 pseudo_words)
    list(LENGTH pseudo_words pseudo_count)
    math(EXPR triples "(${pseudo_count} - 3) % 3")
    list(SUBLIST pseudo_words 0 3 pseudo_header)
    if(NOT pseudo_header STREQUAL "0;0;1" OR NOT triples EQUAL 0)
      message(FATAL_ERROR "CheckLoadTimeCode: ${LIBRARY}: its pseudo-relocations are of a layout the check does not read")
    endif()
    set(index 4)
    while(index LESS pseudo_count)
      list(GET pseudo_words ${index} target)
      address_plus("${image_base}" "0x${target}" at)
      set("patched_at_${at}" "a pseudo-relocation")
      math(EXPR index "${index} + 3")
    endwhile()
  endif()

  # Whatever patches the word at `at` at load time, or patches part of it;
  # empty when nothing does.
  function(load_time_patch at output)
    set(patch "")
    foreach(inside RANGE 0 ${word_last_byte})
      address_plus("${at}" ${inside} part)
      if(DEFINED "patched_at_${part}")
        set(patch "${patched_at_${part}} at 0x${part}")
      endif()
    endforeach()
    set(${output} "${patch}" PARENT_SCOPE)
  endfunction()

  # Judges one entry word. A base relocation of the whole word keeps its
  # target; anything else that patches it (a pseudo-relocation, which puts
  # in an address from another module, or a relocation of part of the word)
  # gives it a value the check cannot tell.
  function(judge_pe_entry table at word)
    load_time_patch("${at}" patch)
    if(patch AND NOT patch STREQUAL "a base relocation at 0x${at}")
      add_problem("${table}: ${patch} changes the word at 0x${at} at load")
    else()
      judge_address("${table}" "${word}")
    endif()
    set(problems ${problems} PARENT_SCOPE)
  endfunction()

  # A list's marker must stay as the file has it.
  function(require_unpatched_marker table at)
    load_time_patch("${at}" patch)
    if(patch)
      add_problem("${table}: ${patch} changes its marker at 0x${at} at load")
    endif()
    set(problems ${problems} PARENT_SCOPE)
  endfunction()

  # The lists that the runtime's start-up and exit walk: a marker of all
  # ones, the entries, and a zero word, at which the walks stop.
  foreach(list_name __CTOR_LIST__ __DTOR_LIST__)
    if(NOT DEFINED "address_of_${list_name}")
      message(FATAL_ERROR "CheckLoadTimeCode: ${LIBRARY} names no ${list_name}")
    endif()
  endforeach()
  foreach(list_name __CTOR_LIST__ __DTOR_LIST__)
    set(start "${address_of_${list_name}}")
    math(EXPR stop "0x${start} + 64 * ${word_bytes}" OUTPUT_FORMAT HEXADECIMAL)
    section_bytes(.text bytes --start-address=0x${start} --stop-address=${stop})
    little_endian_words("${bytes}" ${word_bytes} words)
    list(POP_FRONT words marker)
    if(NOT marker STREQUAL all_ones)
      message(FATAL_ERROR "CheckLoadTimeCode: ${LIBRARY}: ${list_name} does not start with its marker")
    endif()
    require_unpatched_marker(${list_name} "${start}")
    list(FIND words 0 end)
    if(end LESS 0)
      message(FATAL_ERROR "CheckLoadTimeCode: ${LIBRARY}: ${list_name} has no end within 64 entries")
    endif()
    address_plus("${start}" ${word_bytes} at)
    foreach(index RANGE ${end})
      list(GET words ${index} word)
      if(index EQUAL end)
        require_unpatched_marker(${list_name} "${at}")
      else()
        judge_pe_entry(${list_name} "${at}" "${word}")
      endif()
      address_plus("${at}" ${word_bytes} at)
    endforeach()
  endforeach()

  # The .CRT tables: entries between the zero markers that name their ends.
  # A zero word anywhere else is none of the runtime's markers.
  find_section(.CRT)
  if(section_present)
    section_words(.CRT ${section_size} words)
    set(at "${section_address}")
    foreach(word IN LISTS words)
      if(word STREQUAL "0")
        set(marker FALSE)
        foreach(name IN LISTS "names_at_${at}")
          plain_name("${name}" plain)
          if(plain MATCHES "${crt_table_marker}")
            set(marker TRUE)
          endif()
        endforeach()
        load_time_patch("${at}" patch)
        if(patch)
          list(APPEND problems ".CRT: ${patch} changes the empty word at 0x${at} at load")
        elseif(NOT marker)
          list(APPEND problems ".CRT: an empty word at 0x${at} that is none of the runtime's markers")
        endif()
      else()
        judge_pe_entry(.CRT "${at}" "${word}")
      endif()
      address_plus("${at}" ${word_bytes} at)
    endforeach()
  endif()

  # The runtime's TLS template holds two empty markers; anything more is data
  # the loader sets up for every thread.
  find_section(.tls)
  if(section_present)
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
  message(FATAL_ERROR "CheckLoadTimeCode: ${LIBRARY} may run code of its own at load or unload: ${shown}")
endif()
message(STATUS "CheckLoadTimeCode: ${LIBRARY} runs no code of its own at load or unload")
