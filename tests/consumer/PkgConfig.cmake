# Builds the consumer with the flags pkg-config gives for the installed basicxml.pc (with --static
# for the static library) and runs it; its output is checked by the test.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(ENV{PKG_CONFIG_PATH} ${LIBDIR}/pkgconfig)
set(static --static)
if(SHARED)
    set(static)
endif()
execute_process(COMMAND pkg-config ${static} --cflags --libs basicxml
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "pkg-config ${static} --cflags --libs basicxml: ${flags}")
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${FLAGS}")
execute_process(COMMAND ${CXX} -std=c++20 ${extra} ${SOURCE} -o ${WORK}/consumer ${flags}
    COMMAND_ERROR_IS_FATAL ANY)
# Installed under a private prefix, the shared library is found only through the search path.
set(ENV{LD_LIBRARY_PATH} ${LIBDIR})
execute_process(COMMAND ${WORK}/consumer ${WORK}/consumer.xml COMMAND_ERROR_IS_FATAL ANY)
