# Man pages, bash completion, installation and the Debian packages.
#
# cmake --install BUILD [--prefix DIR] installs the programs into bin, their man pages into
# share/man and the completion into share/bash-completion/completions. CPack (cpack -G DEB in
# the build tree) makes one Debian package per kind of build: a host build gives the host
# tools (fwpack, devsim, their man pages and completion), a device build the update tool for
# the recorder's architecture, its dependencies found by dpkg-shlibdeps.
include(GNUInstallDirs)

set(UPDATE_PACKAGE_MAINTAINER "update maintainers <update-maintainers@example.com>"
    CACHE STRING "Maintainer field of the Debian packages")

# ---- The date of the sources ------------------------------------------------------------------
# Every date the build writes into what it ships (the man pages' dates, the changelog, the
# times of the files in the Debian packages) is the time of the commit the tree was built
# from, so the same sources give the same bytes: SOURCE_DATE_EPOCH when the caller sets it,
# else the commit's time, else a fixed date.
set(UPDATE_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
find_program(GIT_EXECUTABLE git)
if(NOT UPDATE_SOURCE_DATE_EPOCH AND GIT_EXECUTABLE AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE UPDATE_SOURCE_DATE_EPOCH RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    set(UPDATE_SOURCE_DATE_EPOCH "")
  endif()
endif()
if(NOT UPDATE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  set(UPDATE_SOURCE_DATE_EPOCH 1767225600)  # 2026-01-01 00:00:00 UTC
endif()

# ---- Man pages: scdoc sources in docs/man, built to BUILD/man (gzip'ed for installation) ----
find_program(SCDOC_EXECUTABLE scdoc)
find_program(GZIP_EXECUTABLE gzip)
set(UPDATE_MAN_DIR ${CMAKE_BINARY_DIR}/man)
function(update_man_page page component)
  if(NOT SCDOC_EXECUTABLE OR NOT GZIP_EXECUTABLE)
    return()
  endif()
  set(source ${CMAKE_SOURCE_DIR}/docs/man/${page}.scd)
  set(out ${UPDATE_MAN_DIR}/${page})
  add_custom_command(OUTPUT ${out} ${out}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${UPDATE_MAN_DIR}
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${UPDATE_SOURCE_DATE_EPOCH}
            sh -c "\"$0\" < \"$1\" > \"$2\" && \"$3\" -9nc \"$2\" > \"$2.gz\""
            ${SCDOC_EXECUTABLE} ${source} ${out} ${GZIP_EXECUTABLE}
    DEPENDS ${source}
    COMMENT "Man page ${page}" VERBATIM)
  add_custom_target(man_${page} ALL DEPENDS ${out} ${out}.gz)
  string(REGEX REPLACE ".*\\." "" section ${page})
  install(FILES ${out}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()
if(NOT SCDOC_EXECUTABLE)
  message(STATUS "scdoc not found (scripts/packages.txt): no man pages")
endif()

# ---- What each build installs ----------------------------------------------------------------
install(TARGETS update RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT device)
update_man_page(update.8 device)
if(UPDATE_TARGET STREQUAL "host" AND NOT CMAKE_CROSSCOMPILING)
  install(TARGETS devsim fwpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
  update_man_page(fwpack.1 host)
  update_man_page(devsim.1 host)
  install(FILES ${CMAKE_SOURCE_DIR}/tools/completion/fwpack ${CMAKE_SOURCE_DIR}/tools/completion/devsim
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT host)
  set(UPDATE_PACKAGE_COMPONENT host)
  set(UPDATE_PACKAGE_NAME nvr-update-host-tools)
  set(UPDATE_PACKAGE_SUMMARY "package tool and simulated device for the recorder's firmware update")
  set(UPDATE_PACKAGE_TEXT "fwpack makes, inspects, verifies and unpacks the recorder's firmware
packages with the same package code its update tool reads them with.
devsim lays out a simulated recorder on which a firmware engineer tries
a package and sees what an update wrote. The update tool it runs there
is a host build of the project's sources (build/update), which this
package does not ship: outside a simulated device it would act on the
host itself.")
  set(UPDATE_PACKAGE_SECTION devel)
  # devsim's tftp, ftpget and unzip are the system busybox's applets (/bin/busybox).
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "busybox | busybox-static")
elseif(UPDATE_TARGET STREQUAL "device")
  set(UPDATE_PACKAGE_COMPONENT device)
  set(UPDATE_PACKAGE_NAME nvr-update)
  set(UPDATE_PACKAGE_SUMMARY "firmware update tool of the network video recorder")
  set(UPDATE_PACKAGE_TEXT "update fetches a firmware package by tftp, ftp, HTTP or from a local folder,
checks board, version and checksum, writes each sub-image to its flash
partition, reseals the boot loader environment, carries the OEM settings over
and reboots. It also holds the flashcp and flash_eraseall applets.")
  set(UPDATE_PACKAGE_SECTION admin)
endif()

# ---- Debian packages -------------------------------------------------------------------------
if(NOT UPDATE_PACKAGE_COMPONENT)
  return()
endif()
set(UPDATE_PACKAGE_DOC ${CMAKE_INSTALL_DATADIR}/doc/${UPDATE_PACKAGE_NAME})
# The changelog Debian wants beside the copyright: one entry for this version, dated by the
# sources (the same bytes from the same sources).
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${UPDATE_SOURCE_DATE_EPOCH})
string(TIMESTAMP UPDATE_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(saved_epoch STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
endif()
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
file(WRITE ${changelog}
  "${UPDATE_PACKAGE_NAME} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- ${UPDATE_PACKAGE_MAINTAINER}  ${UPDATE_PACKAGE_DATE}\n")
if(GZIP_EXECUTABLE)
  execute_process(COMMAND ${GZIP_EXECUTABLE} -9nf ${changelog})
  install(FILES ${changelog}.gz DESTINATION ${UPDATE_PACKAGE_DOC} COMPONENT ${UPDATE_PACKAGE_COMPONENT})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${UPDATE_PACKAGE_DOC}
        COMPONENT ${UPDATE_PACKAGE_COMPONENT})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${UPDATE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${UPDATE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# One package of the build's own component.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${UPDATE_PACKAGE_COMPONENT};/")
set(CPACK_DEBIAN_PACKAGE_NAME ${UPDATE_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${UPDATE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION ${UPDATE_PACKAGE_SECTION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION "${UPDATE_PACKAGE_TEXT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${UPDATE_PACKAGE_SUMMARY}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps reads what the program names as needed; the libraries it loads when first used
# (UPDATE_LAZY_LIBS) it names nowhere, so their packages are named here.
if(UPDATE_LAZY_LIBS)
  find_program(DPKG_QUERY_EXECUTABLE dpkg-query)
  set(lazy_packages "")
  foreach(library "${UPDATE_CURL_FILE}" "${OPENSSL_SSL_LIBRARY}" "${OPENSSL_CRYPTO_LIBRARY}" "${MXML_LIBRARY}"
                  "${ZSTD_LIBRARY}")
    get_filename_component(file "${library}" REALPATH)
    if(DPKG_QUERY_EXECUTABLE AND EXISTS "${file}")
      execute_process(COMMAND ${DPKG_QUERY_EXECUTABLE} -S "${file}" OUTPUT_VARIABLE owner
                      RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(status EQUAL 0 AND owner MATCHES "^([^:,]+)")
        list(APPEND lazy_packages ${CMAKE_MATCH_1})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES lazy_packages)
  list(JOIN lazy_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
  # dpkg-shlibdeps finds the armhf libraries (libc6:armhf, libcurl4:armhf, ... of the cross
  # build's packages) in their multiarch folders.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
endif()
# cpack dates the files of the package by SOURCE_DATE_EPOCH: the sources' date, unless the
# caller gives one.
set(cpack_options ${CMAKE_BINARY_DIR}/packaging/cpack-options.cmake)
file(WRITE ${cpack_options}
  "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} ${UPDATE_SOURCE_DATE_EPOCH})\nendif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${cpack_options})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
