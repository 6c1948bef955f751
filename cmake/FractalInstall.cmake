# What `cmake --install` puts in place: the synthesis and erosion headers and
# static libraries with a CMake package (find_package(FractalTerrain) gives
# fractal::synthesis and fractal::erosion), and the fractal-terrain tool where
# it is built.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FRACTAL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/FractalTerrain)

# The targets are defined in subdirectories added after this file is
# included: the rules are made once the whole project has been read.
function(fractal_install_rules)
  install(TARGETS fractal_synthesis fractal_erosion EXPORT FractalTerrainTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  foreach(module synthesis erosion)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${module}/include/
      DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
      FILES_MATCHING PATTERN "*.h")
  endforeach()
  install(EXPORT FractalTerrainTargets
    NAMESPACE fractal::
    DESTINATION ${FRACTAL_PACKAGE_DIR})

  file(WRITE ${PROJECT_BINARY_DIR}/FractalTerrainConfig.cmake.in [=[
# find_package(FractalTerrain) gives the targets fractal::synthesis (the
# header <fractal/Synthesis.h> and its static library) and fractal::erosion
# (<fractal/Erosion.h>, which uses the synthesis's runner).
@PACKAGE_INIT@

include("${CMAKE_CURRENT_LIST_DIR}/FractalTerrainTargets.cmake")
check_required_components(FractalTerrain)
]=])
  configure_package_config_file(
    ${PROJECT_BINARY_DIR}/FractalTerrainConfig.cmake.in
    ${PROJECT_BINARY_DIR}/FractalTerrainConfig.cmake
    INSTALL_DESTINATION ${FRACTAL_PACKAGE_DIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/FractalTerrainConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
  install(FILES
    ${PROJECT_BINARY_DIR}/FractalTerrainConfig.cmake
    ${PROJECT_BINARY_DIR}/FractalTerrainConfigVersion.cmake
    DESTINATION ${FRACTAL_PACKAGE_DIR})

  if(TARGET fractal-terrain)
    install(TARGETS fractal-terrain RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL fractal_install_rules)
