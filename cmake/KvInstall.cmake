# Installing the suite (make install: cmake --install with GNUInstallDirs, any
# prefix) and its Debian package (make package: CPack). The files beside the
# programs come from packaging/; the manual pages (help2man), the icons (drawn
# by the windows' own code) and the changelog are made at build time, part of
# the target kv-package-files.
include(GNUInstallDirs)

set(KV_COMMANDS kv-boottool kv-pd kv-rfconfig kv-report kv-sim kv-mkhex)
set(KV_WINDOWS KV_BootTool KV_PD KV3062)
set(KV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kv-serial-tools)
set(KV_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(KV_GENERATED ${PROJECT_BINARY_DIR}/packaging)

# Every installed program, with each manual page's one-line description.
set(KV_NAME_kv-boottool "download firmware into a KV microcontroller through its UART boot loader")
set(KV_NAME_kv-pd "run the eight-channel KV production downloader box")
set(KV_NAME_kv-rfconfig "read and write the settings of KV3040 RF transmitter and receiver boards")
set(KV_NAME_kv-report "yield report over the production records of the KV tools")
set(KV_NAME_kv-sim "simulated KV serial devices on pseudo-terminals")
set(KV_NAME_kv-mkhex "write a sample firmware image as an Intel HEX file")
set(KV_NAME_KV_BootTool "window to download firmware into a KV microcontroller")
set(KV_NAME_KV_PD "production console of the eight-channel KV downloader box")
set(KV_NAME_KV3062 "window to configure KV3040 RF transmitter and receiver boards")
set(KV_PROGRAMS ${KV_COMMANDS})
if(KV_BUILD_GUI)
  list(APPEND KV_PROGRAMS ${KV_WINDOWS})
endif()

install(TARGETS ${KV_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md ${KV_PACKAGING}/copyright DESTINATION ${KV_DOC_DIR})
install(FILES ${KV_PACKAGING}/udev/99-kv-serial.rules DESTINATION ${KV_DOC_DIR}/examples)
foreach(command kv-boottool kv-pd kv-rfconfig kv-report kv-sim)
  install(FILES ${KV_PACKAGING}/completion/kv-tools.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${command})
endforeach()

set(KV_GENERATED_FILES ${KV_GENERATED}/changelog.gz)
add_custom_command(OUTPUT ${KV_GENERATED}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION_FILE=${KV_VERSION_FILE}
          -DOUTPUT=${KV_GENERATED}/changelog.gz -P ${PROJECT_SOURCE_DIR}/cmake/KvChangelog.cmake
  DEPENDS kv_version_text ${KV_VERSION_FILE} ${KV_PACKAGING}/changelog.in ${PROJECT_SOURCE_DIR}/cmake/KvChangelog.cmake
  WORKING_DIRECTORY ${KV_GENERATED}
  VERBATIM)
install(FILES ${KV_GENERATED}/changelog.gz DESTINATION ${KV_DOC_DIR})

find_program(HELP2MAN help2man)
if(HELP2MAN)
  foreach(program ${KV_PROGRAMS})
    set(page ${KV_GENERATED}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${HELP2MAN} -DPROGRAM=$<TARGET_FILE:${program}>
              "-DNAME=${KV_NAME_${program}}" -DOUTPUT=${page} -P ${PROJECT_SOURCE_DIR}/cmake/KvManPage.cmake
      DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/KvManPage.cmake
      WORKING_DIRECTORY ${KV_GENERATED}/man
      VERBATIM)
    list(APPEND KV_GENERATED_FILES ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
else()
  message(STATUS "help2man not found: no manual pages (scripts/install-package-deps installs it)")
endif()

if(KV_BUILD_GUI)
  install(DIRECTORY ${KV_PACKAGING}/desktop/ DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(DIRECTORY ${KV_PACKAGING}/metainfo/ DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  find_package(Qt6 QUIET COMPONENTS Svg)
  if(Qt6Svg_FOUND)
    add_executable(kv-render-icons ${KV_PACKAGING}/render_icons.cpp)
    target_link_libraries(kv-render-icons PRIVATE kv_boot_ui kv_pd_ui kv_rf_ui Qt6::Svg)
    set(stamp ${KV_GENERATED}/icons.stamp)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${KV_GENERATED}/icons
      COMMAND kv-render-icons ${KV_GENERATED}/icons
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS kv-render-icons
      VERBATIM)
    list(APPEND KV_GENERATED_FILES ${stamp})
    install(DIRECTORY ${KV_GENERATED}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  else()
    message(STATUS "Qt6 Svg not found: no icon files (scripts/install-package-deps installs qt6-svg-dev)")
  endif()
endif()

file(MAKE_DIRECTORY ${KV_GENERATED}/man)
# Everything make install and make package need, and nothing else: the
# programs and the generated files (no tests, no benchmarks).
add_custom_target(kv-package-files DEPENDS ${KV_GENERATED_FILES})
add_dependencies(kv-package-files ${KV_PROGRAMS})

# The Debian package: kv-serial-tools_<version>_amd64.deb, its dependencies
# found by dpkg-shlibdeps from the programs. The version is the build's
# (kv_version.txt), read when cpack runs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kv-serial-tools)
set(CPACK_PACKAGE_VENDOR "KV serial tools developers")
set(CPACK_PACKAGE_CONTACT "KV serial tools developers <kv-serial-tools@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial-port tools for KV microcontrollers and their devices")
# The synopsis is the summary above; this is the long description after it.
set(CPACK_PACKAGE_DESCRIPTION "Windows and command lines for KV microcontrollers over USB-to-UART adapters:
KV_BootTool and kv-boottool download firmware into a chip through its UART
ROM boot loader; KV_PD and kv-pd drive the eight-channel production
downloader box (gang programmer); KV3062 and kv-rfconfig read and write the
settings of KV3040 RF transmitter and receiver boards. kv-sim simulates each
device on a pseudo-terminal.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/KvCPackVersion.cmake)
set(CPACK_KV_VERSION_FILE ${KV_VERSION_FILE})
include(CPack)
