# Install rules and the Debian package. Included last, when every target exists.
#   make install [PREFIX=/usr] [DESTDIR=/stage]
#   make package
include(GNUInstallDirs)

# The unit and the manual page name installed paths: they are made at
# install time, under the prefix of that install (cmake --install --prefix,
# or the package's /usr).
install(CODE "
  set(VELLD_DOCDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
  set(VELLD_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(VELLD_SBINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
  set(PROJECT_VERSION ${PROJECT_VERSION})
  configure_file(${PROJECT_SOURCE_DIR}/man/velld.8 ${CMAKE_BINARY_DIR}/man/velld.8 @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/velld@.service.in ${CMAKE_BINARY_DIR}/packaging/velld@.service @ONLY)
")

install(TARGETS velld RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
# The device build's emulated firmware, a library of its own there.
if(VELLD_DEVICE_BUILD)
  install(TARGETS velld_firmware LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
foreach(tool vellctl velld-lab velld-tftp velld-shell velld-image)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Public headers: the exported glue functions, and the protocol client.
install(FILES ${PROJECT_SOURCE_DIR}/src/glue/glue.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velld)
if(TARGET vell_client)
  file(GLOB VELL_CLIENT_HEADERS ${PROJECT_SOURCE_DIR}/src/client/*.h)
  install(FILES ${VELL_CLIENT_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velld)
  install(TARGETS vell_client ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(FILES ${CMAKE_BINARY_DIR}/man/velld.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
foreach(page ${PROJECT_SOURCE_DIR}/tools/vellctl/vellctl.1 ${PROJECT_SOURCE_DIR}/man/velld-lab.1
             ${PROJECT_SOURCE_DIR}/man/velld-shell.1 ${PROJECT_SOURCE_DIR}/man/velld-tftp.1
             ${PROJECT_SOURCE_DIR}/man/velld-image.1)
  if(EXISTS ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
# Manual pages and the changelog are installed compressed, as Debian has them.
install(CODE "
  file(GLOB pages \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man*/velld*.[18]\"
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/vellctl.1\")
  foreach(page \${pages})
    execute_process(COMMAND gzip -9nf \${page})
  endforeach()
")

install(FILES ${PROJECT_SOURCE_DIR}/examples/device.conf.example ${PROJECT_SOURCE_DIR}/examples/proxy.conf.example
              ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The pages the README links to, beside it as in the tree.
file(GLOB VELLD_DOC_PAGES ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${VELLD_DOC_PAGES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(CODE "
  execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog
                  OUTPUT_FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/changelog.gz\")
")

# The Wireshark dissector, in the global Lua plugin folder of a Wireshark of
# the same prefix (tshark -G folders, "Global Lua Plugins"): Debian's is
# /usr/lib/<multiarch>/wireshark/plugins, a Wireshark built for another
# prefix looks in <prefix>/<libdir>/wireshark/plugins. The prefix is that of
# the install (cmake --install --prefix, or the package's /usr).
install(CODE "
  if(\"\${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\" AND NOT \"${CMAKE_LIBRARY_ARCHITECTURE}\" STREQUAL \"\")
    set(VELLD_LUA_PLUGINDIR \"\${CMAKE_INSTALL_PREFIX}/lib/${CMAKE_LIBRARY_ARCHITECTURE}/wireshark/plugins\")
  else()
    set(VELLD_LUA_PLUGINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/wireshark/plugins\")
  endif()
  file(INSTALL DESTINATION \"\${VELLD_LUA_PLUGINDIR}\" TYPE FILE FILES ${PROJECT_SOURCE_DIR}/tools/wireshark/vell.lua)
")

# The service unit of an emulated device in a network namespace, below the
# prefix (/usr/lib/systemd/system for a package).
install(FILES ${CMAKE_BINARY_DIR}/packaging/velld@.service DESTINATION lib/systemd/system)

# make package: a Debian package of the native build.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velld)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "velld developers <velld@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "device daemon of the vell LAN management protocol, with an emulated switch")
set(CPACK_PACKAGE_DESCRIPTION
    "velld answers LAN discovery and management requests for small managed\n Ethernet switches. On a host it runs over an emulation of the switch\n firmware, as a real, answering device for developing and testing\n management utilities; vellctl drives it from a shell.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "iproute2, busybox-static")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
