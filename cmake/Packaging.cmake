# The Debian package "fathomly": cpack -G DEB in a build directory, or
# scripts/package.sh. Built for the architecture of the build (amd64, or
# arm64 with cmake/aarch64-linux-gnu.cmake).
include_guard(GLOBAL)

# Absolute destinations: the unit and the configuration live where systemd
# and the exporter look for them, whatever the package's install prefix.
install(FILES ${PROJECT_SOURCE_DIR}/deploy/fathomly.service DESTINATION /lib/systemd/system)
# The configuration holds the API key: root only.
install(FILES ${PROJECT_SOURCE_DIR}/deploy/fathomly.yaml DESTINATION /etc/corvane
        PERMISSIONS OWNER_READ OWNER_WRITE)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/fathomly RENAME copyright)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(fathomly_deb_arch arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(fathomly_deb_arch amd64)
else()
  execute_process(COMMAND dpkg --print-architecture
                  OUTPUT_VARIABLE fathomly_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fathomly)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the fathomly developers")
set(CPACK_PACKAGE_CONTACT "the fathomly developers <fathomly@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Prometheus exporter for a NextDNS profile")
set(CPACK_PACKAGE_DESCRIPTION
    "fathomly serves the analytics of one NextDNS profile (query totals, blocked\n\
domains, devices, protocols, query types, IP versions, DNSSEC, encryption and\n\
destinations) as Prometheus metrics, calling the NextDNS API on every scrape.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${fathomly_deb_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries come from dpkg-shlibdeps; the CA certificates are no library but
# the HTTPS calls to the NextDNS API need them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
