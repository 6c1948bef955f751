# cmake -D BUILD_DIR=... -D WORK_DIR=... -D CONSUMER_SOURCE=... -D GENERATOR=...
#       -D CXX_COMPILER=... -D BINDIR=... -D LIBDIR=... -D INCLUDEDIR=...
#       [-D CONSUMER_FLAGS=...] [-D PYTHON_EXECUTABLE=... -D PYTHON_DIR=...]
#       -P CheckInstalledPackage.cmake
#
# Installs the build into WORK_DIR/prefix, checks the installed tree, then
# configures, builds and runs the consumer project against it. With
# PYTHON_EXECUTABLE, the installed Python module (in PYTHON_DIR under the
# prefix) must import and generate.

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
  set(step_output "${output}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(installed
    ${INCLUDEDIR}/fractal/Synthesis.h
    ${LIBDIR}/libfractal_synthesis.a
    ${INCLUDEDIR}/fractal/Erosion.h
    ${LIBDIR}/libfractal_erosion.a
    ${LIBDIR}/cmake/FractalTerrain/FractalTerrainConfig.cmake
    ${LIBDIR}/cmake/FractalTerrain/FractalTerrainConfigVersion.cmake
    ${BINDIR}/fractal-terrain)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

run_step("installed fractal-terrain --version" ${prefix}/${BINDIR}/fractal-terrain --version)
if(NOT step_output MATCHES "^fractal-terrain [0-9]")
  message(FATAL_ERROR "unexpected version text: ${step_output}")
endif()

run_step("consumer configure" ${CMAKE_COMMAND}
  -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/consumer -G ${GENERATOR}
  -D CMAKE_CXX_COMPILER=${CXX_COMPILER}
  -D CMAKE_PREFIX_PATH=${prefix}
  -D CMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  -D CMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
  -D "CMAKE_CXX_FLAGS=${CONSUMER_FLAGS}"
  -D "CMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
run_step("consumer build" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run_step("consumer run" ${WORK_DIR}/consumer/consumer)
if(NOT step_output MATCHES "consumer: ok")
  message(FATAL_ERROR "the consumer did not confirm: ${step_output}")
endif()
if(PYTHON_EXECUTABLE)
  foreach(typing_file py.typed _native.pyi)
    if(NOT EXISTS ${prefix}/${PYTHON_DIR}/fractal_terrain/${typing_file})
      message(FATAL_ERROR "not installed: ${PYTHON_DIR}/fractal_terrain/${typing_file}")
    endif()
  endforeach()
  run_step("installed Python module" ${CMAKE_COMMAND} -E env PYTHONPATH=${prefix}/${PYTHON_DIR}
    ${PYTHON_EXECUTABLE} -c
    "import fractal_terrain as f\nassert f.__file__.startswith('${prefix}/')\nprint(f.generate(size=65).shape)")
  if(NOT step_output MATCHES "\\(65, 65\\)")
    message(FATAL_ERROR "the installed Python module did not generate: ${step_output}")
  endif()
endif()

message(STATUS "installed package builds and runs a consumer")
