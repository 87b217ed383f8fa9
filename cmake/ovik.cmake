# Shared helpers of the build.
#
# ovik_library(NAME DIR [NO_UNITY] [DEPS lib...] [SYSTEM_LIBS lib...])
#   Builds a static library from every .cpp under DIR, leaving out
#   sub-folders that are libraries of their own (they have a CMakeLists.txt).
#   The library name is recorded so that tests and the probe can find it.
#   NO_UNITY compiles every file on its own even when OVIK_UNITY is on.
function(ovik_library name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "DEPS;SYSTEM_LIBS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  file(GLOB_RECURSE sublists CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
  foreach(sub IN LISTS sublists)
    get_filename_component(subdir ${sub} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${subdir}/")
  endforeach()
  add_library(${name} STATIC ${sources})
  if(NOT ARG_NO_UNITY)
    ovik_unity(${name})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM_LIBS})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  set_property(GLOBAL APPEND PROPERTY OVIK_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY OVIK_LIBRARY_OF_${rel} ${name})
endfunction()

# ovik_unity(TARGET): compiles the target's sources in unity units of
# OVIK_UNITY_BATCH files when OVIK_UNITY is on. A file that cannot share a
# unit (clashing file-local names, own compile options, link-time wrapping)
# is marked SKIP_UNITY_BUILD_INCLUSION next to its target, with the reason.
function(ovik_unity target)
  if(OVIK_UNITY)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${OVIK_UNITY_BATCH})
  endif()
endfunction()

# ovik_add_tests(DIR): one GoogleTest executable per library, from
# tests/DIR/*.cpp (sub-folders that are libraries of their own excluded).
function(ovik_add_tests dir)
  get_property(lib GLOBAL PROPERTY OVIK_LIBRARY_OF_${dir})
  set(tdir ${CMAKE_SOURCE_DIR}/tests/${dir})
  if(NOT lib OR NOT EXISTS ${tdir})
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${tdir}/*.cpp)
  get_property(alllibs GLOBAL PROPERTY OVIK_LIBRARIES)
  foreach(other IN LISTS OVIK_LIBRARY_DIRS)
    if(NOT other STREQUAL dir AND other MATCHES "^${dir}/")
      list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/tests/${other}/")
    endif()
  endforeach()
  if(NOT sources)
    return()
  endif()
  string(REPLACE "ovik_" "test_" exe ${lib})
  add_executable(${exe} ${sources})
  ovik_unity(${exe})
  target_link_libraries(${exe} PRIVATE ${lib} GTest::gtest GTest::gtest_main GTest::gmock)
  ovik_test_target(${exe})
  if(OVIK_TEST_PCH AND NOT exe STREQUAL "test_ui")
    target_precompile_headers(${exe} REUSE_FROM ovik_test_pch)
  endif()
  # Tests that measure time (side channels, growth ratios) are the suites
  # named *Timing: they run alone, on a quiet machine, with "make timing",
  # not in the default suite ("make test" leaves the label out).
  gtest_discover_tests(${exe} TEST_FILTER "-*Timing.*" DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 900)
  gtest_discover_tests(${exe} TEST_FILTER "*Timing.*" DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 900 LABELS timing RUN_SERIAL TRUE)
endfunction()

# ovik_test_target(TARGET): what every test program shares with the
# precompiled header it reuses: include folders, definitions and the
# optimisation of test code (OVIK_TEST_OPT).
function(ovik_test_target target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    OVIK_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    OVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    OVIK_PROBE_PATH="${CMAKE_BINARY_DIR}/bin/ovik-probe")
  if(OVIK_TEST_OPT)
    target_compile_options(${target} PRIVATE ${OVIK_TEST_OPT})
  endif()
  if(OVIK_TEST_PCH AND CCACHE_PROGRAM)
    # ccache hashes the precompiled header's text, which this keeps in the
    # preprocessed output (with CCACHE_SLOPPINESS from the Makefile).
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()

# ovik_test_pch(): the target whose precompiled header the test programs
# reuse. A test file includes GoogleTest and, in most cases, some of these
# standard and run-time headers; parsing them once instead of once per
# unity unit is a large part of the tests' compile time. The window's test
# program (Qt flags) compiles without it.
function(ovik_test_pch)
  if(NOT OVIK_TEST_PCH)
    return()
  endif()
  # An executable, so that the header is compiled as the test programs are
  # (position-independent executable code, not library code).
  set(anchor ${CMAKE_BINARY_DIR}/ovik_test_pch.cpp)
  if(NOT EXISTS ${anchor})
    file(WRITE ${anchor} "int main() { return 0; }\n")
  endif()
  add_executable(ovik_test_pch EXCLUDE_FROM_ALL ${anchor})
  target_link_libraries(ovik_test_pch PRIVATE GTest::gtest)
  ovik_test_target(ovik_test_pch)
  target_precompile_headers(ovik_test_pch PRIVATE
    <gtest/gtest.h>
    <algorithm> <chrono> <cstdio> <cstdlib> <cstring> <filesystem> <fstream>
    <functional> <iterator> <map> <memory> <set> <sstream> <string> <thread>
    <vector> <unistd.h>
    [["rtl/bytes.h"]] [["rtl/streams.h"]] [["rtl/text.h"]] [["asn1/oid_tables.h"]])
endfunction()

# ovik_packed_relocations(TARGET): a program that stays running (the
# application, the probe's servers) is linked with its relative relocations
# packed (DT_RELR). Unpacked, the loader reads some 800 KB of Elf64_Rela
# entries at start-up, and each of those pages stays resident for the life
# of the process; packed, they take a few KB. lld 14 writes the packed table
# but not the version need on glibc that the loader requires beside it, so
# such a program is linked with ld.bfd (2.38 or later), which writes both,
# where a trial program linked that way has the table and runs. PIE, RELRO
# and the stack without execute stay as they are.
function(ovik_packed_relocations target)
  if(OVIK_FUZZ)
    return()
  endif()
  if(NOT DEFINED CACHE{OVIK_PACKED_RELOCATIONS})
    set(src ${CMAKE_BINARY_DIR}/CMakeFiles/ovik_relr_check.cpp)
    # The trial looks for the packed table in its own dynamic section: an
    # ld.bfd before 2.38 ignores the option with a warning and packs nothing.
    # (36 is DT_RELR, which older C libraries' headers do not name.)
    file(WRITE ${src} "#include <cstdio>\n#include <link.h>\n"
      "static const char* v[] = {\"a\", \"b\"};\n"
      "int main() {\n"
      "  for (const ElfW(Dyn)* d = _DYNAMIC; d->d_tag != DT_NULL; ++d)\n"
      "    if (d->d_tag == 36) return std::puts(v[1]) < 0;\n"
      "  return 1;\n}\n")
    try_run(run_result compiled ${CMAKE_BINARY_DIR}/CMakeFiles/ovik_relr_check SOURCES ${src}
      LINK_OPTIONS -fuse-ld=bfd -Wl,-z,pack-relative-relocs -pie
      COMPILE_DEFINITIONS -fPIE)
    if(compiled AND run_result EQUAL 0)
      set(ok ON)
    else()
      set(ok OFF)
    endif()
    set(OVIK_PACKED_RELOCATIONS ${ok} CACHE BOOL "Link the long-running programs with packed relative relocations")
    message(STATUS "Packed relative relocations for the long-running programs: ${ok}")
  endif()
  if(OVIK_PACKED_RELOCATIONS)
    # The options for lld, from the top of the build, give way (ld.bfd keeps
    # the start-up and cold code together by itself).
    get_target_property(opts ${target} LINK_OPTIONS)
    if(NOT opts)
      set(opts "")
    endif()
    list(REMOVE_ITEM opts -fuse-ld=lld -Wl,-z,keep-text-section-prefix)
    set_property(TARGET ${target} PROPERTY LINK_OPTIONS ${opts} -fuse-ld=bfd -Wl,-z,pack-relative-relocs)
  endif()
endfunction()
