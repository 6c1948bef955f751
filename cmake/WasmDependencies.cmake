# What the library modules link natively through the system's packages, for
# the WebAssembly build, without Emscripten's ports (they download):
# - zlib's checksums and deflate, compiled from Debian's zlib source, which
#   scripts/setup.sh unpacks into FRACTAL_ZLIB_SOURCE_DIR;
# - nlohmann-json, header-only, from Debian's package, seen through a folder
#   of its own so that no other host header is on the include path.

set(FRACTAL_ZLIB_SOURCE_DIR "${CMAKE_SOURCE_DIR}/build/deps/zlib" CACHE PATH
  "Debian's zlib source for the WebAssembly build (scripts/setup.sh wasm unpacks it)")
if(NOT EXISTS ${FRACTAL_ZLIB_SOURCE_DIR}/deflate.c)
  message(FATAL_ERROR "no zlib source in ${FRACTAL_ZLIB_SOURCE_DIR}: run scripts/setup.sh wasm")
endif()
# Only what deflating and checksumming need; no files, no inflate.
add_library(fractal_wasm_zlib STATIC
  ${FRACTAL_ZLIB_SOURCE_DIR}/adler32.c
  ${FRACTAL_ZLIB_SOURCE_DIR}/crc32.c
  ${FRACTAL_ZLIB_SOURCE_DIR}/deflate.c
  ${FRACTAL_ZLIB_SOURCE_DIR}/trees.c
  ${FRACTAL_ZLIB_SOURCE_DIR}/zutil.c)
target_include_directories(fractal_wasm_zlib SYSTEM PUBLIC ${FRACTAL_ZLIB_SOURCE_DIR})
add_library(ZLIB::ZLIB ALIAS fractal_wasm_zlib)

set(FRACTAL_NLOHMANN_JSON_DIR /usr/include/nlohmann CACHE PATH "Debian's nlohmann-json headers")
if(NOT EXISTS ${FRACTAL_NLOHMANN_JSON_DIR}/json.hpp)
  message(FATAL_ERROR "no nlohmann/json.hpp in ${FRACTAL_NLOHMANN_JSON_DIR}: run scripts/setup.sh wasm")
endif()
set(fractal_json_include ${CMAKE_BINARY_DIR}/third-party-include)
file(MAKE_DIRECTORY ${fractal_json_include})
file(CREATE_LINK ${FRACTAL_NLOHMANN_JSON_DIR} ${fractal_json_include}/nlohmann SYMBOLIC)
add_library(fractal_wasm_json INTERFACE)
target_include_directories(fractal_wasm_json SYSTEM INTERFACE ${fractal_json_include})
add_library(nlohmann_json::nlohmann_json ALIAS fractal_wasm_json)
