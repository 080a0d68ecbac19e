# The Debian packages, from the shared build (`cpack -G DEB` in the build folder): basicxml (the
# programs and their data), libbasicxmlN (the shared library, N its SONAME version) and
# libbasicxml-dev. Each carries the copyright file and the changelog Debian expects.
if(NOT BUILD_SHARED_LIBS)
    return()
endif()

set(CPACK_PACKAGE_NAME basicxml)
set(CPACK_PACKAGE_VENDOR "The basicxml developers")
set(CPACK_PACKAGE_CONTACT "The basicxml developers <maintainers@basicxml.invalid>")
# Each package's description starts with its own synopsis; CPack would put this one above it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Library Development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE basicxml)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs need the library of the package beside them, which no installed package knows:
# dpkg-shlibdeps finds it here, and the component dependency below names its package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src/basicxml)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# dpkg runs ldconfig through this trigger once for all the libraries it installs.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)

set(library_package libbasicxml${BASICXML_SOVERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME basicxml)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION text)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "XML tester window and command-line runner
The Basic XML tester is one window that binds one XML document to one file:
create the file (a missing one gets an empty document first), read and write
attributes of the root element's children, copy one child's content into
another and save, never leaving half a file.
.
basicxml-run runs the same actions from the command line, one after another.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${library_package})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "library binding one XML document to one file
libbasicxml loads a file into a DOM (parsed by libxml2), finds children of the
root element by name, reads and writes their attributes, copies one root
child's content into another and saves atomically, keeping the file's layout.
.
This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libbasicxml-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "library binding one XML document to one file - development files
libbasicxml loads a file into a DOM (parsed by libxml2), finds children of the
root element by name, reads and writes their attributes, copies one root
child's content into another and saves atomically, keeping the file's layout.
.
This package holds the headers, the CMake package (basicxml::basicxml) and
the pkg-config file.")

include(CPack)
cpack_add_component(Library)
cpack_add_component(Runtime DEPENDS Library)
cpack_add_component(Development DEPENDS Library)

# One copyright file, made from LICENSE in the machine-readable format, and one changelog, in
# each package's documentation folder.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)\n\n(.*)$" _ "${licence}")
set(BASICXML_COPYRIGHT "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" text)
string(REPLACE "\n\n" "\n.\n" text "${text}")
string(REPLACE "\n" "\n " text "${text}")
set(BASICXML_LICENSE_TEXT " ${text}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in packaging/copyright @ONLY)

execute_process(COMMAND date -u -R -d "@${BASICXML_RELEASE_EPOCH}"
    OUTPUT_VARIABLE BASICXML_RELEASE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in packaging/changelog @ONLY)
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog)
execute_process(COMMAND gzip -9nf -k ${changelog} COMMAND_ERROR_IS_FATAL ANY)

foreach(component Runtime Library Development)
    string(TOUPPER ${component} upper)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright ${changelog}.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
        COMPONENT ${component})
endforeach()
