# Debian's package checker on the three packages: no error. Its whole report (warnings and
# notes too) is kept in REPORT and printed.
file(GLOB debs ${WORK}/debs/*.deb)
execute_process(COMMAND lintian --allow-root --no-cfg --display-info --fail-on error ${debs}
    RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE err)
file(WRITE ${REPORT} "${report}${err}")
message("lintian --display-info:\n${report}${err}")
if(NOT status EQUAL 0 OR report MATCHES "(^|\n)E: ")
    message(FATAL_ERROR "lintian reports errors (status ${status})")
endif()
