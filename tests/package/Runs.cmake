# The unpacked programs run with the unpacked library, found through LD_LIBRARY_PATH.
set(root ${WORK}/root)
set(ENV{LD_LIBRARY_PATH} ${root}/usr/${LIBDIR})
execute_process(COMMAND ldd ${root}/usr/bin/basicxml-run OUTPUT_VARIABLE libraries COMMAND_ERROR_IS_FATAL ANY)
if(NOT libraries MATCHES "libbasicxml\\.so[^\n]*=> ${root}/")
    message(FATAL_ERROR "basicxml-run does not use the unpacked library:\n${libraries}")
endif()

set(doc ${WORK}/run/Test.xml)
file(REMOVE_RECURSE ${WORK}/run)
file(MAKE_DIRECTORY ${WORK}/run)
execute_process(COMMAND ${root}/usr/bin/basicxml-run create Test.xml write N1 Attrib1 "New value"
        copy N1 NX read NX Attrib1
    WORKING_DIRECTORY ${WORK}/run RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "Valeur Ecrite : root.N1\\[Attrib1\\] = New value\n.*\nNew value\n$")
    message(FATAL_ERROR "basicxml-run: status ${status}, out [${out}], err [${err}]")
endif()
file(READ ${doc} saved)
string(REPLACE "\r" "" saved "${saved}")
if(NOT saved MATCHES "<root>\n<N1 Attrib1=\"New value\"/>\n<NX Attrib1=\"New value\"/>\n</root>")
    message(FATAL_ERROR "the change was not saved: ${saved}")
endif()

foreach(program basicxml-run basicxml-tester)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=QT_QPA_PLATFORM
            ${root}/usr/bin/${program} --version
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0 OR NOT out STREQUAL "${program} ${VERSION}\n")
        message(FATAL_ERROR "${program} --version: status ${status}, out [${out}], err [${err}]")
    endif()
endforeach()
