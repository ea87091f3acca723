# The Debian package of a plant computer (scripts/package; cpack in the build folder):
# orvex_<version>_amd64.deb with everything under /opt/orvex, its dependencies found by
# dpkg-shlibdeps from the programs' libraries, and no maintainer scripts.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "orvex")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "ORVEX")
set(CPACK_PACKAGE_CONTACT "ORVEX maintainers <orvex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ORVEX plant data acquisition: receive service, control program, viewer")
set(CPACK_PACKAGE_DESCRIPTION
  "The receive service polls the plant's control panels over serial lines and keeps their data\n\
in MariaDB; the control program keeps it running; the viewer and orvex-export read the records.\n\
With the database schema, the panel simulators and the systemd user unit.")
# The install step writes the prefix into the systemd unit: it must see /opt/orvex, not the
# staging folder, so the package is installed with DESTDIR and this prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "/opt/orvex")
set(CPACK_PACKAGING_INSTALL_PREFIX "/opt/orvex")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "mariadb-client")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mariadb-server")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
include(CPack)
