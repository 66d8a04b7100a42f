# Installs the build into a fresh prefix and checks what a user gets there: the three programs,
# their man pages, the sample release with its game module, the development package (headers and
# the CMake package), and an installed program that runs.
# Called by CTest with -DBUILD_DIR=... -DPREFIX=... -DVERSION=...
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

foreach(file bin/tevo-launcher bin/tevo-pack bin/tevo-cdn
             share/man/man1/tevo-launcher.1 share/man/man1/tevo-pack.1 share/man/man1/tevo-cdn.1
             share/tevo/release/release.json share/tevo/release/scene.json share/tevo/game/libsamplegame.so
             include/tevo/engine/Engine.h include/tevo/engine/ModuleExport.h include/tevo/boot/LayerHost.h
             include/tevo/boot/Main.h include/tevo/sdk/ovsdk/OvSDK.h
             lib/cmake/tevo/tevoConfig.cmake lib/cmake/tevo/tevoConfigVersion.cmake lib/cmake/tevo/tevoTargets.cmake)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The zip backend's header names libzip; a module never needs it.
if(EXISTS ${PREFIX}/include/tevo/engine/ZipEntry.h)
  message(FATAL_ERROR "installed: include/tevo/engine/ZipEntry.h, a header of the engine's own")
endif()
# The version file accepts its own version and refuses another minor or major one.
function(check_version_request asked expected)
  string(REPLACE "." ";" parts "${asked}.0.0")
  list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
  list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
  list(GET parts 2 PACKAGE_FIND_VERSION_PATCH)
  set(PACKAGE_FIND_VERSION ${asked})
  include(${PREFIX}/lib/cmake/tevo/tevoConfigVersion.cmake)
  if(NOT "${PACKAGE_VERSION_COMPATIBLE}" STREQUAL "${expected}")
    message(FATAL_ERROR "the installed package ${VERSION}, asked for ${asked}: compatible '${PACKAGE_VERSION_COMPATIBLE}'")
  endif()
endfunction()
string(REGEX REPLACE "^([0-9]+)\\.([0-9]+).*" "\\1.\\2" own_minor "${VERSION}")
check_version_request(${VERSION} TRUE)
check_version_request(${own_minor} TRUE)
check_version_request(0.0 FALSE)
check_version_request(99.0 FALSE)

execute_process(COMMAND ${PREFIX}/bin/tevo-pack --version RESULT_VARIABLE status OUTPUT_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output STREQUAL "tevo-pack ${VERSION}\n")
  message(FATAL_ERROR "installed tevo-pack --version: status ${status}, printed '${output}'")
endif()
file(READ ${PREFIX}/share/man/man1/tevo-pack.1 page)
if(NOT page MATCHES "publish")
  message(FATAL_ERROR "the man page of tevo-pack lacks its commands")
endif()
# A page per command, with that command's options.
foreach(check "build=--strict" "publish=--dry-run" "publish=--json" "list=--json" "verify=--json" "rollback=--res-version"
              "init=starter" "keygen=signing.key" "diff=--json")
  string(REPLACE "=" ";" parts "${check}")
  list(GET parts 0 command)
  list(GET parts 1 option)
  set(file ${PREFIX}/share/man/man1/tevo-pack-${command}.1)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: the man page of tevo-pack ${command}")
  endif()
  file(READ ${file} page)
  string(REPLACE "\\-" "-" page "${page}")
  string(FIND "${page}" "${option}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the man page of tevo-pack ${command} lacks ${option}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
