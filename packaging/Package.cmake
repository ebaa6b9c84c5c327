# What a Debian package needs beyond the program: man pages, the changelog and
# copyright in Debian's formats, the firmware to flash, and CPack's settings
# for building the .deb (scripts/package).

include(GNUInstallDirs)

# The project's version is the one source; the changelog's newest entry must
# say the same, or the package would describe another release.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog kivora_changelog_top LIMIT_COUNT 1)
if(NOT kivora_changelog_top MATCHES "^kivora \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with \"${kivora_changelog_top}\", "
                      "not version ${PROJECT_VERSION}: add an entry for it")
endif()

# Man pages and the changelog are installed gzipped (-n: no name or time
# stamp, so the same sources give the same package).
find_program(KIVORA_GZIP gzip)
if(UNIX AND KIVORA_GZIP)
  set(kivora_gzipped)
  foreach(page kivora.1 kivora-sim.1)
    set(VERSION ${PROJECT_VERSION})
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${page} ${CMAKE_BINARY_DIR}/packaging/${page} @ONLY)
  endforeach()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog ${CMAKE_BINARY_DIR}/packaging/changelog
                 COPYONLY)
  foreach(file kivora.1 kivora-sim.1 changelog)
    set(source ${CMAKE_BINARY_DIR}/packaging/${file})
    add_custom_command(OUTPUT ${source}.gz
                       COMMAND ${KIVORA_GZIP} -9nf -k ${source}
                       DEPENDS ${source} VERBATIM)
    list(APPEND kivora_gzipped ${source}.gz)
  endforeach()
  add_custom_target(kivora-gzipped ALL DEPENDS ${kivora_gzipped})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/kivora.1.gz
                ${CMAKE_BINARY_DIR}/packaging/kivora-sim.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TARGET kivora-firmware)
  install(FILES ${CMAKE_BINARY_DIR}/controller/kivora-firmware.hex
                ${CMAKE_CURRENT_LIST_DIR}/flashing.txt
          DESTINATION ${CMAKE_INSTALL_DATADIR}/kivora)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kivora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kivora developers")
set(CPACK_PACKAGE_CONTACT "Kivora developers <maintainers@kivora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read and set up a serial load-cell controller")
set(CPACK_PACKAGE_DESCRIPTION
    "Kivora finds a weighing scale's load-cell controller on a serial port, shows\n"
    "the weight in large digits, tares the scale, and reads and writes the\n"
    "controller's set values: capacity, calibration and four output setpoints.\n"
    "It can also poll without a window, writing each weight as a CSV row, and\n"
    "record weights to a file, publish them over MQTT and serve them over\n"
    "Modbus. A systemd unit, kivora@.service, runs a scale station without\n"
    "anyone at the keyboard, under a user of its own.\n"
    "\n"
    "The package holds the program, kivora-sim (a virtual controller on a\n"
    "pseudo-terminal for trying it without a scale) and the controller's\n"
    "firmware for an Arduino Uno with an HX711 amplifier.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kivora.example/")
# Dependencies come from the binaries themselves (dpkg-shlibdeps, in dpkg-dev),
# but for libmosquitto, which the program loads only when it publishes, so
# dpkg-shlibdeps does not see it. 2.0 is the first that uses the system's
# certificates for mqtts:// without a CA file.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# adduser makes the service's user (postinst).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmosquitto1 (>= 2.0), adduser")
# The service's user, and systemd told of its unit; nothing is enabled.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/postinst ${CMAKE_CURRENT_LIST_DIR}/prerm
    ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "avrdude")
set(CPACK_STRIP_FILES ON)
# Installed with DESTDIR, so the desktop entry names /usr/bin/kivora and not
# CPack's staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Folders as Debian wants them, whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
