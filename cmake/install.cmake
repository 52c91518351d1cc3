# Install rules and the Debian package. Included last, when every target exists.
#   make install [PREFIX=/usr] [DESTDIR=/stage]
#   make package
include(GNUInstallDirs)
# Everything below is the package velld's; the Python module's rules
# (python/CMakeLists.txt) are the component python, the package python3-velld.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME velld)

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
# Each package's description starts with its own summary line (CPack puts a
# CPACK_PACKAGE_DESCRIPTION_SUMMARY before every component's, so there is none).
set(VELLD_PACKAGE_SUMMARY "device daemon of the vell LAN management protocol, with an emulated switch")
set(VELLD_PACKAGE_DESCRIPTION
    "velld answers LAN discovery and management requests for small managed\nEthernet switches. On a host it runs over an emulation of the switch\nfirmware, as a real, answering device for developing and testing\nmanagement utilities; vellctl drives it from a shell.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "iproute2, busybox-static")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# One package a component: velld, and python3-velld where the module is built.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL velld)
set(CPACK_DEBIAN_VELLD_PACKAGE_NAME velld)
set(CPACK_DEBIAN_VELLD_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_VELLD_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}")
set(CPACK_DEBIAN_VELLD_DESCRIPTION "${VELLD_PACKAGE_SUMMARY}\n${VELLD_PACKAGE_DESCRIPTION}")
if(VELL_PYTHON_MODULE)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-velld)
  set(CPACK_DEBIAN_PYTHON_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${VELL_PYTHON_VERSION_MM}), python3 (<< ${VELL_PYTHON_VERSION_NEXT})")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "velld (= ${PROJECT_VERSION}), python3-pytest")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
      "Python module of the vell LAN management protocol\nThe module vell finds the devices of a LAN and drives every operation of\nthe protocol from Python, over the client library vellctl uses; vell.testing\nbrings labs of emulated switches (velld-lab) up and down around pytest tests.")
endif()
include(CPack)
