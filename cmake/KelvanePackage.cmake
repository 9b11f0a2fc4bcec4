# Install rules of the console program (cmake --install, and the Debian package built from
# them by CPack: make deb). Linux only.
#
# CPack rather than debhelper: the package is made from these same install rules in the
# build tree, with no second build (dpkg-buildpackage would configure and compile again
# from a debian/ folder) and no second description of what goes where.
include(GNUInstallDirs)

# Where udev and systemd look for the files a package brings (below the prefix: /usr/lib/...).
set(KELVANE_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "udev rules folder, below the prefix")
set(KELVANE_SYSTEMD_SYSTEM_UNIT_DIR "lib/systemd/system" CACHE STRING "systemd system units, below the prefix")
set(KELVANE_SYSTEMD_USER_UNIT_DIR "lib/systemd/user" CACHE STRING "systemd user units, below the prefix")

set(KELVANE_PACKAGE_MAINTAINER "Kelvane developers <kelvane@example.org>" CACHE STRING
  "The Debian package's Maintainer field")

set(kelvane_package_dir ${PROJECT_BINARY_DIR}/package)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
  ${kelvane_package_dir}/changelog @ONLY)

# The man page and the changelog compressed as Debian keeps them (gzip -9n: no name or time
# inside, so the same text gives the same bytes).
# The man page's version is the project's, written in when it is configured.
configure_file(${PROJECT_SOURCE_DIR}/docs/kelvane.1 ${kelvane_package_dir}/kelvane.1 @ONLY)
set(kelvane_man_page ${kelvane_package_dir}/kelvane.1.gz)
set(kelvane_changelog ${kelvane_package_dir}/changelog.gz)
add_custom_command(OUTPUT ${kelvane_man_page}
  COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${kelvane_package_dir}/kelvane.1 ${kelvane_man_page}
  DEPENDS ${kelvane_package_dir}/kelvane.1
  VERBATIM)
add_custom_command(OUTPUT ${kelvane_changelog}
  COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${kelvane_package_dir}/changelog ${kelvane_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
  VERBATIM)
add_custom_target(kelvane_package_files ALL DEPENDS ${kelvane_man_page} ${kelvane_changelog})
add_dependencies(kelvane kelvane_package_files)

install(TARGETS kelvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/app/help.rtf ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
  ${kelvane_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${kelvane_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/udev/70-kelvane-ergometer-group.rules
  DESTINATION ${KELVANE_UDEV_RULES_DIR})
# The units name the program where it is installed, which is known only then (the package's
# /usr, or the prefix given to cmake --install).
install(CODE "
  set(KELVANE_INSTALLED_PROGRAM \${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kelvane)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/kelvane.service.in
    ${kelvane_package_dir}/system/kelvane.service @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/kelvane-user.service.in
    ${kelvane_package_dir}/user/kelvane.service @ONLY)")
install(FILES ${kelvane_package_dir}/system/kelvane.service
  DESTINATION ${KELVANE_SYSTEMD_SYSTEM_UNIT_DIR})
install(FILES ${kelvane_package_dir}/user/kelvane.service
  DESTINATION ${KELVANE_SYSTEMD_USER_UNIT_DIR})

# cpack installs what is built: make deb builds the program alone, not the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KELVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "data server between rowing-ergometer monitors and web pages")
# The synopsis comes from the summary; CPack indents these lines and marks the empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Kelvane polls the rowing performance monitors plugged in by USB and serves
what they measure to web pages as JSON over WebSocket, at
ws://localhost:9002/pm3, with a dashboard on the same port. A simulated
ergometer and recorded sessions serve pages without a monitor.

The package brings a udev rule for the monitors, a system service running as
its own account (systemctl enable --now kelvane) and a user service.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links, found by dpkg-shlibdeps (libsystemd0 among them: sd-bus,
# for the Bluetooth rower); adduser for the account. bluez (bluetoothd) only when a rower is
# offered: suggested.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libsystemd0")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bluez")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
