# Each package holds what Debian's conventions put in it, with the dependencies dpkg-shlibdeps
# computed, no RPATH, and a library that exports only the public API.
set(lib usr/${LIBDIR})
set(dev libbasicxml-dev)
set(required_basicxml usr/bin/basicxml-run usr/bin/basicxml-tester
    usr/share/man/man1/basicxml-run.1.gz usr/share/man/man1/basicxml-tester.1.gz
    usr/share/icons/hicolor/scalable/apps/basicxml-tester.svg)
foreach(size 16 22 24 32 48 64 128 256)
    list(APPEND required_basicxml usr/share/icons/hicolor/${size}x${size}/apps/basicxml-tester.png)
endforeach()
set(required_${LIBRARY_PACKAGE} ${lib}/libbasicxml.so.${VERSION} ${lib}/libbasicxml.so.${SOVERSION})
set(required_${dev} usr/include/basicxml/BasicXML.h usr/include/xmldoc/Export.h
    usr/include/xmldoc/Progress.h ${lib}/libbasicxml.so
    ${lib}/cmake/basicxml/basicxmlConfig.cmake ${lib}/pkgconfig/basicxml.pc)
# What must never be in a package: the library's files outside the library package, programs
# outside the program package, and the link for building outside the development package.
set(forbidden_basicxml "^usr/(include|lib)/")
set(forbidden_${LIBRARY_PACKAGE} "^usr/(bin|include|share/(man|applications|icons))/|libbasicxml\\.so$")
set(forbidden_${dev} "^usr/(bin|share/(man|applications|icons))/|libbasicxml\\.so\\.")
set(depends_basicxml "${LIBRARY_PACKAGE} \\(= ${VERSION}\\)" "libqt6widgets6" "libc6")
set(depends_${LIBRARY_PACKAGE} "libxml2" "libacl1" "libattr1" "libstdc\\+\\+6")
set(depends_${dev} "${LIBRARY_PACKAGE} \\(= ${VERSION}\\)")

set(problems "")
foreach(package basicxml ${LIBRARY_PACKAGE} ${dev})
    set(root ${WORK}/${package})
    foreach(file ${required_${package}} usr/share/doc/${package}/copyright
            usr/share/doc/${package}/changelog.gz)
        if(NOT EXISTS ${root}/${file} AND NOT IS_SYMLINK ${root}/${file})
            string(APPEND problems "${package} lacks ${file}\n")
        endif()
    endforeach()
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
    foreach(file ${files})
        if(file MATCHES "${forbidden_${package}}")
            string(APPEND problems "${package} must not hold ${file}\n")
        endif()
    endforeach()
    file(GLOB debs ${WORK}/debs/${package}_*.deb)
    execute_process(COMMAND dpkg-deb -f ${debs} Depends OUTPUT_VARIABLE depends COMMAND_ERROR_IS_FATAL ANY)
    foreach(dependency ${depends_${package}})
        if(NOT depends MATCHES "(^|, )${dependency}")
            string(APPEND problems "${package} should depend on ${dependency}: Depends: ${depends}")
        endif()
    endforeach()
endforeach()

set(library ${WORK}/root/${lib}/libbasicxml.so.${VERSION})
foreach(elf ${library} ${WORK}/root/usr/bin/basicxml-run ${WORK}/root/usr/bin/basicxml-tester)
    execute_process(COMMAND readelf -d ${elf} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
    if(dynamic MATCHES "RPATH|RUNPATH")
        string(APPEND problems "${elf} has an RPATH:\n${dynamic}")
    endif()
    if(elf STREQUAL library AND NOT dynamic MATCHES "Library soname: \\[libbasicxml\\.so\\.${SOVERSION}\\]")
        string(APPEND problems "${elf} has not the SONAME libbasicxml.so.${SOVERSION}:\n${dynamic}")
    endif()
    if(NOT elf STREQUAL library AND NOT dynamic MATCHES "Shared library: \\[libbasicxml\\.so\\.${SOVERSION}\\]")
        string(APPEND problems "${elf} does not use libbasicxml.so.${SOVERSION}:\n${dynamic}")
    endif()
endforeach()

# Exported: our two namespaces' public declarations and what the standard library's headers
# instantiate; nothing internal. The exceptions' type information must be there for a catch
# in a program to match.
execute_process(COMMAND nm -D --defined-only -C --format=posix ${library}
    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" symbols "${symbols}")
foreach(line ${symbols})
    string(REGEX REPLACE " [A-Za-z] [0-9a-f]+( [0-9a-f]+)?$" "" symbol "${line}")
    if(symbol MATCHES "::detail::" OR NOT symbol MATCHES "(^| )(std|xmldoc|basicxml)::")
        string(APPEND problems "exported but not public: ${symbol}\n")
    endif()
endforeach()
foreach(type Exception EDOMParseError ECodedError EOleException EInOutError EXMLDocError)
    if(NOT "${symbols}" MATCHES "typeinfo for xmldoc::${type}")
        string(APPEND problems "the type information of xmldoc::${type} is not exported\n")
    endif()
endforeach()

if(problems)
    message(FATAL_ERROR "${problems}")
endif()
