# What `cmake --install` puts under the prefix, relocatably, and the Debian package CPack
# makes of it.
include(CMakePackageConfigHelpers)

install(TARGETS daridav EXPORT daridavTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/include/daridav.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS daridav-debugview RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/daridav-debugview.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES man/daridav.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

# find_package(daridav 1.0): the imported target daridav::daridav.
set(DARIDAV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/daridav)
install(EXPORT daridavTargets NAMESPACE daridav:: DESTINATION ${DARIDAV_CMAKE_DIR})
configure_package_config_file(packaging/daridavConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/daridavConfig.cmake INSTALL_DESTINATION ${DARIDAV_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/daridavConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/daridavConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/daridavConfigVersion.cmake DESTINATION ${DARIDAV_CMAKE_DIR})

# pkg-config: the prefix is found from where the .pc file lies, so the tree can move.
file(RELATIVE_PATH DARIDAV_PC_TO_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(packaging/daridav.pc.in ${CMAKE_CURRENT_BINARY_DIR}/daridav.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/daridav.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# cpack -G DEB: daridav_<version>_<arch>.deb, its dependencies found by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME daridav)
set(CPACK_PACKAGE_VENDOR "the daridav developers")
set(CPACK_PACKAGE_CONTACT "the daridav developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${PROJECT_DESCRIPTION}
 A host program names a log file once, then logs printf-style messages at four
 levels; each becomes one HTML-styled record with the local date and time. The
 package holds the library, its header, pkg-config and CMake files, the listener
 daridav-debugview and the manual pages. Licence: MIT.")
include(CPack)
