# Helpers shared by every CMakeLists.txt of the suite.

find_package(PkgConfig REQUIRED)
pkg_check_modules(CCP4C REQUIRED IMPORTED_TARGET ccp4c)
pkg_get_variable(CCP4C_PREFIX ccp4c prefix)
# The CCP4 symmetry data (syminfo.lib, symop.lib) of the installed library.
set(SUITE_CCP4_DATA_DIR "${CCP4C_PREFIX}/share/ccp4" CACHE PATH "CCP4 library data files")

# A Python interpreter that can import the independent readers (gemmi, fabio,
# numpy). The first python3 on PATH may be another interpreter without them,
# so the Debian interpreter is tried as well. Empty when none qualifies; the
# tests that need it then report themselves skipped.
if(NOT DEFINED SUITE_PYTHON)
  set(_suite_python "")
  foreach(cand /usr/bin/python3 python3)
    find_program(_cand_path ${cand} NO_CACHE)
    if(_cand_path)
      execute_process(COMMAND ${_cand_path} -c "import gemmi, fabio, numpy"
                      RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
      if(_rc EQUAL 0)
        set(_suite_python ${_cand_path})
        break()
      endif()
    endif()
    unset(_cand_path)
  endforeach()
  set(SUITE_PYTHON "${_suite_python}" CACHE FILEPATH "Python with gemmi, fabio and numpy")
  if(NOT SUITE_PYTHON)
    message(STATUS "No python3 with gemmi, fabio and numpy: reader cross-checks will be skipped")
  endif()
endif()

# Install layout, relative to the prefix: programs, the library and its
# headers, and the data the programs find from their own folder
# (PREFIX/bin/../share/kyp: the GUI's command files, the help library).
set(SUITE_INSTALL_BINDIR bin)
set(SUITE_INSTALL_LIBDIR lib)
set(SUITE_INSTALL_INCLUDEDIR include)
set(SUITE_INSTALL_DATADIR share/kyp)

# suite_library(<name> SOURCES ... [LIBS ...] [ROOT_INCLUDES]): one static
# library per subsystem folder, exporting the folder itself and incl/. With
# ROOT_INCLUDES the folder is not exported: its users include its headers by
# their path from the top of the tree ("ravelt/core/units.hpp"), so a bare
# name can only be a header of the including file's own folder.
function(suite_library name)
  cmake_parse_arguments(A "ROOT_INCLUDES" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  if(NOT A_ROOT_INCLUDES)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/incl ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PUBLIC
    SUITE_CCP4_DATA_DIR="${SUITE_CCP4_DATA_DIR}")
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
endfunction()

# suite_program(<name> SOURCES ... [LIBS ...]): a deliverable program in bin/.
function(suite_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  if(A_LIBS)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
  endif()
  # Installed into PREFIX/bin; the list of programs (SUITE_PROGRAMS) is
  # written into the build tree for the documentation check.
  install(TARGETS ${name} RUNTIME DESTINATION ${SUITE_INSTALL_BINDIR})
  set_property(GLOBAL APPEND PROPERTY SUITE_PROGRAMS ${name})
endfunction()

# add_suite_test(<name> SOURCES ... [LIBS ...] [LABELS ...]): a GoogleTest
# executable whose cases CTest lists one by one. Tests find the programs in
# SUITE_BIN_DIR, their scratch space under SUITE_TEST_TMP and the interpreter
# with the independent readers in SUITE_PYTHON (empty when missing).
function(add_suite_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                             ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE ${A_LIBS} suite_test_support GTest::gtest GTest::gmock
                        GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    SUITE_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    SUITE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    SUITE_TEST_TMP="${CMAKE_BINARY_DIR}/test-tmp"
    SUITE_PYTHON="${SUITE_PYTHON}")
  # GTEST_SKIP() cases are reported as skipped by the discovered tests.
  if(A_LABELS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${A_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# suite_benchmark(<name> SOURCES ... [LIBS ...]): a Google Benchmark program
# in bench/, built with the suite but never run by CI.
function(suite_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE SUITE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# suite_merge_archives(<name> libs...): one archive lib<name>.a holding the
# objects of the given static libraries (those that exist in this build).
# CMake builds it from the libraries' object files, so no archiver script
# with paths in it is written (paths may hold blanks, quotes, any letter).
function(suite_merge_archives name)
  set(objects "")
  foreach(lib ${ARGN})
    if(TARGET ${lib})
      list(APPEND objects "$<TARGET_OBJECTS:${lib}>")
    endif()
  endforeach()
  if(NOT objects)
    return()
  endif()
  add_library(${name} STATIC ${objects})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  add_custom_target(lib${name} ALL DEPENDS ${name})
endfunction()

# suite_folder(<libname> [LIBS ...] [ROOT_INCLUDES]): the usual shape of a
# source folder. Every *.cpp / *.c of the folder goes into the static library
# <libname>, except files named prog_<program>.cpp, each of which becomes the
# program <program> linked with the library. New files are picked up on the
# next build. ROOT_INCLUDES: see suite_library.
function(suite_folder libname)
  cmake_parse_arguments(A "ROOT_INCLUDES" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(lib_srcs "")
  set(progs "")
  foreach(s ${srcs})
    get_filename_component(n ${s} NAME_WE)
    if(n MATCHES "^prog_(.+)$")
      list(APPEND progs ${CMAKE_MATCH_1})
    else()
      list(APPEND lib_srcs ${s})
    endif()
  endforeach()
  if(NOT lib_srcs)
    # An empty folder still provides the target so that others can link it.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${libname}_empty.cpp)
    file(WRITE ${stub} "// placeholder: this library has no sources yet\n")
    set(lib_srcs ${stub})
  endif()
  set(root_includes "")
  if(A_ROOT_INCLUDES)
    set(root_includes ROOT_INCLUDES)
  endif()
  suite_library(${libname} SOURCES ${lib_srcs} LIBS ${A_LIBS} ${root_includes})
  foreach(p ${progs})
    suite_program(${p} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/prog_${p}.cpp LIBS ${libname})
  endforeach()
endfunction()

# suite_test_folder([LIBS ...] [SOURCES ...] [LABELS ...]): every
# <name>_test.cpp of the folder goes into one test program <prefix>_tests,
# with the helper SOURCES, linked with LIBS; the prefix is the folder's path
# below tests/ with "/" turned into "_". The program's name is left in
# SUITE_TEST_TARGET for the folder's own settings. One program a folder, not
# one a file: each links the whole of the libraries it tests, and a program
# a file made the sanitizer build's tests six gigabytes. CTest still runs
# every case in a process of its own.
function(suite_test_folder)
  cmake_parse_arguments(A "" "" "LIBS;LABELS;SOURCES" ${ARGN})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(SORT srcs)
  if(srcs)
    add_suite_test(${prefix}_tests SOURCES ${srcs} ${A_SOURCES} LIBS ${A_LIBS} LABELS ${A_LABELS})
  endif()
  set(SUITE_TEST_TARGET ${prefix}_tests PARENT_SCOPE)
endfunction()

# suite_bench_folder([LIBS ...]): every <name>_bench.cpp becomes a benchmark.
function(suite_bench_folder)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/bench ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  foreach(s ${srcs})
    get_filename_component(n ${s} NAME_WE)
    suite_benchmark(${prefix}_${n} SOURCES ${s} LIBS ${A_LIBS})
  endforeach()
endfunction()
