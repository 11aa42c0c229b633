# What `cmake --install` puts under the prefix, relocatably; debian/ splits it into the
# Debian packages.
include(CMakePackageConfigHelpers)

# The library (daridav.dll in bin/, its import library in lib/ on Windows) and its header.
install(TARGETS daridav EXPORT daridavTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/include/daridav.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
if(NOT WIN32)
  install(TARGETS daridav-debugview RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The units that keep a listener on the channel (socket activation): the user's from login
  # on, the system's from boot on, each starting the listener where this install puts it.
  set(DARIDAV_INSTALLED_DEBUGVIEW ${CMAKE_INSTALL_FULL_BINDIR}/daridav-debugview)
  foreach(unit user/daridav-debugview system/daridav-debugview-system)
    configure_file(packaging/systemd/${unit}.service.in
      ${CMAKE_CURRENT_BINARY_DIR}/systemd/${unit}.service @ONLY)
    configure_file(packaging/systemd/${unit}.socket
      ${CMAKE_CURRENT_BINARY_DIR}/systemd/${unit}.socket COPYONLY)
    get_filename_component(scope ${unit} DIRECTORY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/systemd/${unit}.socket
      ${CMAKE_CURRENT_BINARY_DIR}/systemd/${unit}.service DESTINATION lib/systemd/${scope})
  endforeach()
  install(FILES man/daridav-debugview.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES packaging/bash-completion/daridav-debugview
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES man/daridav.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
endif()

# find_package(daridav 1.0): the imported target daridav::daridav.
set(DARIDAV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/daridav)
install(EXPORT daridavTargets NAMESPACE daridav:: DESTINATION ${DARIDAV_CMAKE_DIR})
configure_package_config_file(packaging/daridavConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/daridavConfig.cmake INSTALL_DESTINATION ${DARIDAV_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/daridavConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/daridavConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/daridavConfigVersion.cmake DESTINATION ${DARIDAV_CMAKE_DIR})

# pkg-config: the prefix is found from where the .pc file lies, so that a tree installed
# into a prefix of one's own can move; a distribution's package, whose files never move,
# gives the canonical paths instead.
if(DARIDAV_PC_RELOCATABLE)
  file(RELATIVE_PATH DARIDAV_PC_TO_PREFIX
    ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  set(DARIDAV_PC_PREFIX "\${pcfiledir}/${DARIDAV_PC_TO_PREFIX}")
else()
  set(DARIDAV_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
endif()
configure_file(packaging/daridav.pc.in ${CMAKE_CURRENT_BINARY_DIR}/daridav.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/daridav.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
