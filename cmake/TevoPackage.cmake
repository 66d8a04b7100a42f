# The development package: the headers of the layer and its engine under include/tevo (so that a
# game module or a host writes `#include "engine/Engine.h"` as the tree's own code does), and the
# CMake package `find_package(tevo)` with the imported target tevo::tevo and a version file.
# The build folder is a package too (`-Dtevo_DIR=<build>`), for modules built beside the tree.
include(CMakePackageConfigHelpers)

set(TEVO_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tevo)
foreach(folder engine boot config update ui services sdk)
  # ZipEntry.h is the zip backend's own and names libzip, which users do not need.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/${folder} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tevo
          FILES_MATCHING PATTERN "*.h" PATTERN "ZipEntry.h" EXCLUDE)
endforeach()

install(EXPORT tevoTargets NAMESPACE tevo:: DESTINATION ${TEVO_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tevoConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/tevoConfig.cmake
                              INSTALL_DESTINATION ${TEVO_PACKAGE_DIR})
# Before 1.0 a minor version may change the interface: a module asks for the minor it was made for.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/tevoConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/tevoConfig.cmake ${PROJECT_BINARY_DIR}/package/tevoConfigVersion.cmake
        DESTINATION ${TEVO_PACKAGE_DIR})

# The build folder's own package: the same targets with the source tree's headers.
export(EXPORT tevoTargets NAMESPACE tevo:: FILE ${PROJECT_BINARY_DIR}/tevoTargets.cmake)
file(WRITE ${PROJECT_BINARY_DIR}/tevoConfig.cmake
     "include(CMakeFindDependencyMacro)\n"
     "find_dependency(Threads)\n"
     "find_dependency(nlohmann_json 3.10)\n"
     "include(\${CMAKE_CURRENT_LIST_DIR}/tevoTargets.cmake)\n")
configure_file(${PROJECT_BINARY_DIR}/package/tevoConfigVersion.cmake ${PROJECT_BINARY_DIR}/tevoConfigVersion.cmake
               COPYONLY)
