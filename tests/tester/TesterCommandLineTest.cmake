# The window's program answers --help and --version with no display at all, and refuses what it
# does not take.
set(no_display ${CMAKE_COMMAND} -E env --unset=QT_QPA_PLATFORM --unset=DISPLAY --unset=WAYLAND_DISPLAY)
execute_process(COMMAND ${no_display} ${TESTER} --version
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "basicxml-tester ${VERSION}\n")
    message(FATAL_ERROR "--version: status ${status}, out [${out}], err [${err}]")
endif()
execute_process(COMMAND ${no_display} ${TESTER} --help
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "^Usage: [^\n]*basicxml-tester" OR NOT out MATCHES "--version")
    message(FATAL_ERROR "--help: status ${status}, out [${out}], err [${err}]")
endif()

# With a display (the offscreen one of the test presets): --help-all adds the options of Qt's GUI
# part, and refusals come from the tester itself.
execute_process(COMMAND ${TESTER} --help-all RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "\n  --platform ")
    message(FATAL_ERROR "--help-all: status ${status}, out [${out}], err [${err}]")
endif()
foreach(case "--frobnicate|Unknown option 'frobnicate'" "Test.xml|unexpected argument 'Test.xml'")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 argument)
    list(GET case 1 message)
    execute_process(COMMAND ${TESTER} ${argument} RESULT_VARIABLE status OUTPUT_VARIABLE out
        ERROR_VARIABLE err)
    string(FIND "${err}" "${message}" at)
    if(NOT status EQUAL 2 OR at EQUAL -1)
        message(FATAL_ERROR "${argument}: status ${status}, out [${out}], err [${err}]")
    endif()
endforeach()
