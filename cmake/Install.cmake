include(CMakePackageConfigHelpers)

install(TARGETS xmldoc basicxml EXPORT basicxmlTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY src/xmldoc/include/ src/basicxml/include/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT basicxmlTargets NAMESPACE basicxml::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/basicxml)

configure_package_config_file(cmake/basicxmlConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/basicxmlConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/basicxml)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/basicxmlConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/basicxmlConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/basicxmlConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/basicxml)
