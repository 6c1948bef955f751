# Test plumbing shared by every configuration.
#
# Natively the tests run as they are; in the 32-bit Linux build under
# qemu-i386-static and in the 64-bit Windows build under wine64 (both through
# CMAKE_CROSSCOMPILING_EMULATOR). The 32-bit Windows build cannot run anything
# here: its binaries are built and checked statically only.

if(NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
  set(FRACTAL_CAN_RUN_TESTS ON)
else()
  set(FRACTAL_CAN_RUN_TESTS OFF)
endif()

set(FRACTAL_UNDER_WINE OFF)
if(WIN32 AND FRACTAL_CAN_RUN_TESTS)
  set(FRACTAL_UNDER_WINE ON)
  set(FRACTAL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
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
  if(CMAKE_CROSSCOMPILING)
    target_compile_definitions(${ARG_NAME} PRIVATE FRACTAL_EMULATED_TESTS=1)
  endif()
  if(FRACTAL_CAN_RUN_TESTS)
    fractal_register_test(${ARG_NAME} ${ARG_NAME})
  endif()
endfunction()

# A new Wine prefix takes up to minutes to create: make it once, before the
# tests that need it, instead of letting parallel tests race to create it.
if(FRACTAL_UNDER_WINE)
  add_test(NAME wine_prefix COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh wineboot --init)
  set_tests_properties(wine_prefix PROPERTIES
    FIXTURES_SETUP wineprefix
    TIMEOUT 600
    ENVIRONMENT "FRACTAL_WINEPREFIX=${FRACTAL_WINEPREFIX}")
endif()
