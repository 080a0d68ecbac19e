# Runs the real runner executable and checks its output, status and file.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(doc ${WORK}/t.xml)

execute_process(COMMAND ${RUNNER} create ${doc} write N1 Attrib1 "New value" read N1 Attrib1
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "Valeur Ecrite : root.N1[Attrib1] = New value\nNew value\n")
    message(FATAL_ERROR "run 1: status ${status}, out [${out}], err [${err}]")
endif()
file(READ ${doc} saved)
string(REPLACE "\r" "" saved "${saved}")
if(NOT saved MATCHES "<root>\n<N1 Attrib1=\"New value\"/>\n</root>")
    message(FATAL_ERROR "the change was not saved: ${saved}")
endif()

execute_process(COMMAND ${RUNNER} create ${WORK} RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT err MATCHES "^error: ")
    message(FATAL_ERROR "a folder: status ${status}, err [${err}]")
endif()

execute_process(COMMAND ${RUNNER} nonsense RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 2 OR NOT err MATCHES "Usage: basicxml-run")
    message(FATAL_ERROR "bad arguments: status ${status}, err [${err}]")
endif()
