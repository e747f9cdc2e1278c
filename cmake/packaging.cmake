# Install rules and the Debian packages (CPack), one package per program.
#   cmake --install <build> --strip [--component pindra-data-cli]
#   scripts/package.sh   (the release preset, then cpack)
include(GNUInstallDirs)

set(PINDRA_PACKAGE_MAINTAINER "Pindra platform team <platform@pindra.internal>"
    CACHE STRING "Maintainer field of the Debian packages")
option(PINDRA_DEBUGINFO_PACKAGES
  "Also make <name>-dbgsym packages with the debug information (needs a build with -g, e.g. RelWithDebInfo)" OFF)

install(TARGETS pindra-data-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT pindra-data-cli)
set(CPACK_COMPONENTS_ALL pindra-data-cli)
if(TARGET pindra-dev-service)
  install(TARGETS pindra-dev-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT pindra-dev-service)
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
set(CPACK_COMPONENT_PINDRA-DEV-SERVICE_DESCRIPTION
  "Local stand-in for the Pindra platform's inner API and Mem0
Serves the data service, memory provisioning, execution reports and Mem0's
upload endpoint on loopback, on an embedded SQLite database or PostgreSQL,
for developing and testing pindra-data-cli without the platform.")

include(CPack)
