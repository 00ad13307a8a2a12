# Installation (cmake --install) in FHS places, and a Debian package of it
# (cpack -G DEB). The prefix is /usr unless one is given, as for the package:
# the unit names the binary by its installed path, so one build serves both.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

set(QORV_INSTALL_FULL_BINARY ${CMAKE_INSTALL_FULL_BINDIR}/camera-service)
set(QORV_INSTALL_FULL_DOCDIR ${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/camera-service)
# /etc/default, where Debian keeps the settings of a service.
set(QORV_ENVIRONMENT_FILE ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/camera-service)
configure_file(${CMAKE_SOURCE_DIR}/packaging/camera-service.service.in
  ${CMAKE_BINARY_DIR}/packaging/camera-service.service @ONLY)

install(TARGETS camera-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# lib/systemd/system under the prefix: /usr/lib/systemd/system for /usr.
install(FILES ${CMAKE_BINARY_DIR}/packaging/camera-service.service
  DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/camera-service.env
  DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default RENAME camera-service)
file(GLOB QORV_DOCUMENTS ${CMAKE_SOURCE_DIR}/docs/*.md ${CMAKE_SOURCE_DIR}/docs/openapi.yaml)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${QORV_DOCUMENTS}
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/camera-service)

set(CPACK_PACKAGE_NAME camera-service)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Camera service maintainers <camera-service@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Serves the host's cameras over HTTP/JSON")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# Depends from the shared libraries the binary links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, not linked: without them compressed HDF5 records are
# refused (503 naming the filter), everything else works.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hdf5-filter-plugin, hdf5-filter-plugin-blosc-serial")
# The settings file is the administrator's: an upgrade keeps their changes.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "${QORV_ENVIRONMENT_FILE}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
