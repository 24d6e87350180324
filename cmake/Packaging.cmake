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
# Examples to copy from, as Debian keeps them: the configuration (also the
# conffile above), Prometheus' scrape configuration, the alert rules, the
# Grafana dashboard and the web configuration (HTTPS and basic
# authentication).
install(FILES
          ${PROJECT_SOURCE_DIR}/deploy/fathomly.yaml
          ${PROJECT_SOURCE_DIR}/deploy/prometheus.yml
          ${PROJECT_SOURCE_DIR}/deploy/alerts.yml
          ${PROJECT_SOURCE_DIR}/deploy/grafana-dashboard.json
          ${PROJECT_SOURCE_DIR}/deploy/web-config.yml
        DESTINATION share/doc/fathomly/examples)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
        DESTINATION share/lintian/overrides RENAME fathomly)

# Written at build time: the compressed Debian changelog, and what the built
# program prints with --help-man and --completion-script-{bash,zsh}. A cross
# build runs the program under its emulator (qemu-aarch64 for arm64).
# Sanitizer and fuzzing builds are never packaged; they leave the program's
# output alone so that a sanitizer's report cannot break their build.
set(fathomly_generated ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${fathomly_generated})
add_custom_command(
  OUTPUT ${fathomly_generated}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/packaging/debian/changelog
          -DOUTPUT=${fathomly_generated}/changelog.gz -P ${PROJECT_SOURCE_DIR}/cmake/GzipFile.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${PROJECT_SOURCE_DIR}/cmake/GzipFile.cmake
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
set(fathomly_generated_files ${fathomly_generated}/changelog.gz)

if("${FATHOMLY_SANITIZE}" STREQUAL "" AND NOT FATHOMLY_FUZZ)
  # name: file written; flag: the program's flag that prints it; gzip: ON/OFF
  foreach(output IN ITEMS "fathomly.1.gz;--help-man;ON" "fathomly.bash;--completion-script-bash;OFF"
                          "_fathomly;--completion-script-zsh;OFF")
    list(GET output 0 name)
    list(GET output 1 flag)
    list(GET output 2 gzip)
    add_custom_command(
      OUTPUT ${fathomly_generated}/${name}
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:fathomly> -DFLAG=${flag}
              -DOUTPUT=${fathomly_generated}/${name} -DGZIP=${gzip}
              "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
              -P ${PROJECT_SOURCE_DIR}/cmake/WriteProgramOutput.cmake
      DEPENDS fathomly ${PROJECT_SOURCE_DIR}/cmake/WriteProgramOutput.cmake
              ${PROJECT_SOURCE_DIR}/cmake/GzipFile.cmake
      COMMENT "Writing ${name} from fathomly ${flag}"
      VERBATIM)
    list(APPEND fathomly_generated_files ${fathomly_generated}/${name})
  endforeach()
  install(FILES ${fathomly_generated}/fathomly.1.gz DESTINATION share/man/man1)
  install(FILES ${fathomly_generated}/fathomly.bash
          DESTINATION share/bash-completion/completions RENAME fathomly)
  install(FILES ${fathomly_generated}/_fathomly DESTINATION share/zsh/vendor-completions)
endif()
install(FILES ${fathomly_generated}/changelog.gz DESTINATION share/doc/fathomly)
add_custom_target(fathomly_package_files ALL DEPENDS ${fathomly_generated_files})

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
set(CPACK_PACKAGE_CONTACT "fathomly developers <fathomly@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Prometheus exporter for a NextDNS profile")
set(CPACK_PACKAGE_DESCRIPTION
    "fathomly serves the analytics of one NextDNS profile (query totals, blocked\n\
domains, devices, protocols, query types, IP versions, DNSSEC, encryption and\n\
destinations) as Prometheus metrics, calling the NextDNS API on every scrape.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A native package: the packaging lives with the sources and shares their
# version, so its Debian changelog is changelog.gz (Debian policy 12.7) and
# its newest entry names the project's version.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog fathomly_changelog_head LIMIT_COUNT 1)
if(NOT fathomly_changelog_head MATCHES "^fathomly \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog begins with \"${fathomly_changelog_head}\"; "
                      "its newest entry must be the package's version, ${PROJECT_VERSION}")
endif()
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
