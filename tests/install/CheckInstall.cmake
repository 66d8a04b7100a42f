# Installs the build into a fresh prefix and checks what a user gets there: the three programs,
# their man pages, the sample release with its game module, and an installed program that runs.
# Called by CTest with -DBUILD_DIR=... -DPREFIX=... -DVERSION=...
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

foreach(file bin/tevo-launcher bin/tevo-pack bin/tevo-cdn
             share/man/man1/tevo-launcher.1 share/man/man1/tevo-pack.1 share/man/man1/tevo-cdn.1
             share/tevo/release/release.json share/tevo/release/scene.json share/tevo/game/libsamplegame.so)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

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
