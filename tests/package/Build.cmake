# Builds the Debian packages and unpacks each into WORK/<package>, and all of them together
# into WORK/root, the tree a machine with all three installed would have.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CPACK} -G DEB -B ${WORK}/debs WORKING_DIRECTORY ${BUILD}
    COMMAND_ERROR_IS_FATAL ANY)
file(GLOB debs ${WORK}/debs/*.deb)
list(LENGTH debs count)
list(LENGTH PACKAGES expected)
if(NOT count EQUAL expected)
    message(FATAL_ERROR "cpack made ${debs}, expected the packages ${PACKAGES}")
endif()
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
foreach(package ${PACKAGES})
    set(deb ${WORK}/debs/${package}_${VERSION}_${arch}.deb)
    if(NOT EXISTS ${deb})
        message(FATAL_ERROR "no package ${package}: cpack made ${debs}")
    endif()
    foreach(target ${WORK}/${package} ${WORK}/root)
        execute_process(COMMAND dpkg-deb -x ${deb} ${target} COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
endforeach()
