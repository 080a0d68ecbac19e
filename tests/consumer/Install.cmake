# A fresh install of what a program builds against: the development files and, in a shared
# build, the library they link to.
file(REMOVE_RECURSE ${PREFIX})
foreach(component Development Library)
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} --component ${component}
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
