# Project-wide compile settings, applied per target through basicxml_set_warnings().
function(basicxml_set_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor -Wold-style-cast
        -Wcast-align -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion
        -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
        # GCC 12 reports impossible overlaps in inlined std::string concatenation (bug 105329).
        $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
endfunction()

set(BASICXML_SANITIZE_FLAGS "")
if(BASICXML_FUZZ)
    # Everything is instrumented for coverage; only the fuzz targets link libFuzzer's main.
    add_compile_options(-fsanitize=fuzzer-no-link)
    set(BASICXML_SANITIZE ON)
endif()
if(BASICXML_SANITIZE)
    set(BASICXML_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all)
    add_compile_options(${BASICXML_SANITIZE_FLAGS} -fno-omit-frame-pointer)
    add_link_options(${BASICXML_SANITIZE_FLAGS})
endif()
