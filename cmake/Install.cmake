# Install components: Runtime (the programs and their data), Library (the shared library, which
# the programs need; a separate Debian package) and Development (headers, the static library or
# the shared library's link, the CMake package and basicxml.pc).
include(CMakePackageConfigHelpers)

set(BASICXML_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/basicxml)
install(TARGETS basicxml EXPORT basicxmlTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Library NAMELINK_COMPONENT Development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY src/xmldoc/include/ src/basicxml/include/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
install(EXPORT basicxmlTargets NAMESPACE basicxml::
    DESTINATION ${BASICXML_CMAKE_DIR} COMPONENT Development)

configure_package_config_file(cmake/basicxmlConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/basicxmlConfig.cmake
    INSTALL_DESTINATION ${BASICXML_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/basicxmlConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/basicxmlConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/basicxmlConfigVersion.cmake
    DESTINATION ${BASICXML_CMAKE_DIR} COMPONENT Development)

# basicxml.pc names the prefix it is installed under, which `cmake --install --prefix` may change
# after configuring: everything else is filled in now, the prefix at install time.
if(BUILD_SHARED_LIBS)
    set(BASICXML_PC_REQUIRES_PRIVATE "")
else()
    set(BASICXML_PC_REQUIRES_PRIVATE "Requires.private: libxml-2.0 libacl libattr")
endif()
set(BASICXML_PC_PREFIX "@BASICXML_PC_PREFIX@")
configure_file(cmake/basicxml.pc.in ${CMAKE_CURRENT_BINARY_DIR}/basicxml.pc.in @ONLY)
install(CODE "
    set(BASICXML_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/basicxml.pc.in\"
        \"${CMAKE_CURRENT_BINARY_DIR}/basicxml.pc\" @ONLY)" COMPONENT Development)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/basicxml.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
