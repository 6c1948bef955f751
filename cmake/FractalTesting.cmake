# Test plumbing shared by every configuration.
#
# Natively the tests run as they are. The 32-bit Linux build runs them
# natively too where this machine runs 32-bit code, else under
# qemu-i386-static; the Windows builds run them under Wine, 32-bit or 64-bit
# (cmake/wine-run.sh), all through CMAKE_CROSSCOMPILING_EMULATOR. Where none
# of that can run here, the configuration says so in one line, at configure
# time and as a skipped test, and keeps its static checks.

set(FRACTAL_CAN_RUN_TESTS ON)
set(FRACTAL_UNDER_QEMU OFF)
set(FRACTAL_UNDER_WINE OFF)
set(fractal_cannot_run "")

if(CMAKE_CROSSCOMPILING AND WIN32)
  set(FRACTAL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 1 fractal_wine_arch)
  # The loader alone answers this: it is the 32-bit or 64-bit Linux program
  # that must run before any Windows program can.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env FRACTAL_WINEPREFIX=${FRACTAL_WINEPREFIX}
      ${CMAKE_CROSSCOMPILING_EMULATOR} --version
    RESULT_VARIABLE wine_status OUTPUT_QUIET ERROR_QUIET)
  if(wine_status EQUAL 0)
    set(FRACTAL_UNDER_WINE ON)
  elseif(fractal_wine_arch STREQUAL "win32")
    set(fractal_cannot_run "32-bit Wine does not run on this machine (scripts/setup.sh test installs wine32:i386)")
  else()
    set(fractal_cannot_run "wine64 does not run on this machine (scripts/setup.sh test installs it)")
  endif()
elseif(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # A tiny static program of this configuration: when it runs, so do the tests.
  try_compile(probe_built SOURCE_FROM_CONTENT runs_here.c "int main(void) { return 0; }\n"
    COPY_FILE ${CMAKE_BINARY_DIR}/runs-here-probe NO_CACHE)
  set(probe_status 1)
  if(probe_built)
    execute_process(COMMAND ${CMAKE_BINARY_DIR}/runs-here-probe
      RESULT_VARIABLE probe_status OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(probe_status EQUAL 0)
    set(CMAKE_CROSSCOMPILING_EMULATOR "")
    message(STATUS "The tests run natively: this machine runs ${CMAKE_SYSTEM_PROCESSOR} code")
  elseif(CMAKE_CROSSCOMPILING_EMULATOR AND EXISTS "${CMAKE_CROSSCOMPILING_EMULATOR}")
    set(FRACTAL_UNDER_QEMU ON)
    message(NOTICE "${PROJECT_NAME}: this machine does not run ${CMAKE_SYSTEM_PROCESSOR} code; "
      "the tests run under ${CMAKE_CROSSCOMPILING_EMULATOR}")
  else()
    set(fractal_cannot_run "this machine runs neither ${CMAKE_SYSTEM_PROCESSOR} code nor qemu-i386-static (scripts/setup.sh test installs it)")
  endif()
elseif(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(fractal_cannot_run "nothing here runs ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR} programs")
endif()

if(fractal_cannot_run)
  set(FRACTAL_CAN_RUN_TESTS OFF)
  message(NOTICE "${PROJECT_NAME}: test programs not run: ${fractal_cannot_run}; "
    "only the static checks run")
endif()

function(fractal_use_googletest)
  if(TARGET GTest::gtest_main)
    return()
  endif()
  if(CMAKE_CROSSCOMPILING)
    # No packaged GoogleTest exists for the cross targets: build it from the
    # sources that the googletest package ships.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    # Its CMake project defines the GTest:: targets itself.
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
  endif()
endfunction()

# Registers a CTest test that runs a command under this configuration's
# emulator, with the Wine prefix made ready first where Wine is used.
function(fractal_register_test name)
  add_test(NAME ${name} COMMAND ${ARGN})
  if(FRACTAL_UNDER_WINE)
    set_tests_properties(${name} PROPERTIES
      FIXTURES_REQUIRED wineprefix
      ENVIRONMENT "FRACTAL_WINEPREFIX=${FRACTAL_WINEPREFIX}")
  endif()
endfunction()

# fractal_add_test(NAME n SOURCES ... [LIBRARIES ...] [NATIVE_ONLY])
# One test binary is one CTest test: one process per binary, which keeps the
# cost of starting Wine or qemu down.
function(fractal_add_test)
  cmake_parse_arguments(ARG "NATIVE_ONLY" "NAME" "SOURCES;LIBRARIES" ${ARGN})
  if(ARG_NATIVE_ONLY AND CMAKE_CROSSCOMPILING)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main fractal_warnings)
  if(FRACTAL_UNDER_QEMU)
    target_compile_definitions(${ARG_NAME} PRIVATE FRACTAL_EMULATED_TESTS=1)
  endif()
  if(FRACTAL_CAN_RUN_TESTS)
    fractal_register_test(${ARG_NAME} ${ARG_NAME})
  endif()
endfunction()

# A new Wine prefix takes up to minutes to create: make it once, before the
# tests that need it, instead of letting parallel tests race to create it.
if(FRACTAL_UNDER_WINE)
  add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init)
  set_tests_properties(wine_prefix PROPERTIES
    FIXTURES_SETUP wineprefix
    TIMEOUT 600
    ENVIRONMENT "FRACTAL_WINEPREFIX=${FRACTAL_WINEPREFIX}")
endif()

# The one line of the configure step, again where the tests are reported.
if(fractal_cannot_run)
  add_test(NAME test_programs_not_run COMMAND sh -c "echo \"$1\"; exit 77" sh
    "test programs not run: ${fractal_cannot_run}")
  set_tests_properties(test_programs_not_run PROPERTIES SKIP_RETURN_CODE 77)
endif()
