# Install rules and the Debian packages (CPack), one package per program.
#   cmake --install <build> --strip [--component pindra-data-cli]
#   scripts/package.sh   (the release preset, then cpack)
# Each package holds its program, its manual page and bash completion
# (cmake/docs.cmake), and in /usr/share/doc/<package> the copyright file
# (put together from packaging/copyright/) and the changelog
# (packaging/changelog, whose latest entry must be this version's).
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/docs.cmake)

set(PINDRA_PACKAGE_MAINTAINER_DEFAULT "Pindra platform team <platform@pindra.example>")
set(PINDRA_PACKAGE_MAINTAINER ${PINDRA_PACKAGE_MAINTAINER_DEFAULT}
    CACHE STRING "Maintainer field of the Debian packages (and of their changelog)")
# Build folders made before keep the former default, whose host lintian refuses.
if(PINDRA_PACKAGE_MAINTAINER STREQUAL "Pindra platform team <platform@pindra.internal>")
  set_property(CACHE PINDRA_PACKAGE_MAINTAINER PROPERTY VALUE ${PINDRA_PACKAGE_MAINTAINER_DEFAULT})
endif()
option(PINDRA_DEBUGINFO_PACKAGES
  "Also make <name>-dbgsym packages with the debug information (needs a build with -g, e.g. RelWithDebInfo)" OFF)
set(PINDRA_DEV_SERVICE_SUMMARY "Local stand-in for the Pindra platform's inner API and Mem0")

# The changelog's latest entry names the version being built, and its date
# is the release date the manual pages show.
set(PINDRA_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PINDRA_CHANGELOG})
file(STRINGS ${PINDRA_CHANGELOG} changelog_entries REGEX "^[a-z0-9.+-]+ \\(")
file(STRINGS ${PINDRA_CHANGELOG} changelog_trailers REGEX "^ -- ")
list(GET changelog_entries 0 changelog_latest)
if(NOT changelog_latest MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "${PINDRA_CHANGELOG}: the latest entry is '${changelog_latest}', "
    "not one for ${PROJECT_NAME} ${PROJECT_VERSION}: add an entry for this version")
endif()
list(GET changelog_trailers 0 changelog_trailer)
if(NOT changelog_trailer MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "${PINDRA_CHANGELOG}: no date in '${changelog_trailer}'")
endif()
set(release_day ${CMAKE_MATCH_1})
set(release_year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} release_month)
math(EXPR release_month "${release_month} + 1")
if(release_month LESS 10)
  set(release_month 0${release_month})
endif()
if(release_day LESS 10)
  set(release_day 0${release_day})
endif()
set(PINDRA_RELEASE_DATE ${release_year}-${release_month}-${release_day})

set(PINDRA_DEBIAN_DIR ${CMAKE_BINARY_DIR}/debian)
configure_file(${PINDRA_CHANGELOG} ${PINDRA_DEBIAN_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${PINDRA_DEBIAN_DIR}/changelog.gz
  COMMAND gzip -9nkf ${PINDRA_DEBIAN_DIR}/changelog
  DEPENDS ${PINDRA_DEBIAN_DIR}/changelog VERBATIM)
add_custom_target(pindra-changelog ALL DEPENDS ${PINDRA_DEBIAN_DIR}/changelog.gz)

# pindra_package_files(TARGET COPYRIGHT_PIECES...): installs the program of
# TARGET (and its generated documentation) in the component of that name,
# with a copyright file made of packaging/copyright/header, the pieces named
# and the proprietary license paragraph. PINDRA_GCC_RUNTIME_USE says how the
# GCC runtime went into the program.
function(pindra_package_files target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${target})
  # strip (install --strip, CPack) leaves the compiler's .comment and the
  # .note sections, which carry nothing a program needs at run time.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT ${target})

  set(text "")
  foreach(piece header ${ARGN} license-proprietary)
    set(path ${PROJECT_SOURCE_DIR}/packaging/copyright/${piece})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    file(READ ${path} part)
    if(text)
      string(APPEND text "\n")
    endif()
    string(APPEND text "${part}")
  endforeach()
  file(CONFIGURE OUTPUT ${PINDRA_DEBIAN_DIR}/${target}/copyright CONTENT "${text}" @ONLY)

  set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${target})
  install(FILES ${PINDRA_DEBIAN_DIR}/${target}/copyright ${PINDRA_DEBIAN_DIR}/changelog.gz
    DESTINATION ${doc} COMPONENT ${target})
endfunction()

set(PINDRA_GCC_RUNTIME_USE "Both are linked into the program statically.")
pindra_package_files(pindra-data-cli files-gcc-runtime license-gcc-runtime)
pindra_program_docs(pindra-data-cli cli ${PROJECT_VERSION} ${PINDRA_RELEASE_DATE})
set(CPACK_COMPONENTS_ALL pindra-data-cli)
if(TARGET pindra-dev-service)
  set(PINDRA_GCC_RUNTIME_USE "The parts of the C++ library's headers that compile into the program
 (templates and inline functions); both libraries are linked dynamically.")
  pindra_package_files(pindra-dev-service files-gcc-runtime files-cpp-httplib files-nlohmann-json
    license-gcc-runtime license-expat)
  pindra_program_docs(pindra-dev-service service ${PROJECT_VERSION} ${PINDRA_RELEASE_DATE}
    ${PINDRA_DEV_SERVICE_SUMMARY})
  list(APPEND CPACK_COMPONENTS_ALL pindra-dev-service)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
if(PINDRA_DEBUGINFO_PACKAGES)
  # CPack moves the debug information into the -dbgsym package and strips
  # the binaries itself; it needs them unstripped for that.
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
else()
  set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
# <name>_<version>_<architecture>.deb; the architecture is dpkg's own
# (dpkg --print-architecture), CPack's default.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PINDRA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps adds the libraries the programs are linked with (libc6, ...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_PINDRA-DATA-CLI_PACKAGE_NAME pindra-data-cli)
set(CPACK_DEBIAN_PINDRA-DATA-CLI_PACKAGE_SECTION utils)
# libcurl and libcrypto are opened at run time (common/httpclient/shared_lib.h),
# so dpkg-shlibdeps cannot see them; HTTPS needs the CA certificates.
set(CPACK_DEBIAN_PINDRA-DATA-CLI_PACKAGE_DEPENDS "libcurl4, libssl3")
set(CPACK_DEBIAN_PINDRA-DATA-CLI_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_COMPONENT_PINDRA-DATA-CLI_DESCRIPTION
  "Command-line access to the Pindra app platform's services
Runs inside the sandbox of an app built on the Pindra app platform: the app's
relational database through the platform's data service (db sql, db schema,
db init) and the Mem0 long-term memory of the OpenClaw agent runtime
(mem0-setup, memory).")

set(CPACK_DEBIAN_PINDRA-DEV-SERVICE_PACKAGE_NAME pindra-dev-service)
set(CPACK_DEBIAN_PINDRA-DEV-SERVICE_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PINDRA-DEV-SERVICE_PACKAGE_RECOMMENDS "postgresql")
# remove keeps /var/lib/pindra-dev-service, purge deletes it.
set(CPACK_DEBIAN_PINDRA-DEV-SERVICE_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/pindra-dev-service/postrm)
set(CPACK_COMPONENT_PINDRA-DEV-SERVICE_DESCRIPTION
  "${PINDRA_DEV_SERVICE_SUMMARY}
Serves the data service, memory provisioning, execution reports and Mem0's
upload endpoint on loopback, on an embedded SQLite database or PostgreSQL,
for developing and testing pindra-data-cli without the platform.")

include(CPack)
