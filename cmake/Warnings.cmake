# Warnings and sanitizers live on an INTERFACE target so engine, tests, tools and
# demos share one list. Third-party code (glad) does not link it.
add_library(slv_build_flags INTERFACE)
target_compile_options(slv_build_flags INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
    # The BVH must come out byte-identical on every machine: no fused multiply-add.
    -ffp-contract=off)
if(SLV_WARNINGS_AS_ERRORS)
    target_compile_options(slv_build_flags INTERFACE -Werror)
endif()
if(SLV_SANITIZE)
    target_compile_options(slv_build_flags INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(slv_build_flags INTERFACE -fsanitize=address,undefined)
    target_compile_definitions(slv_build_flags INTERFACE SLV_SANITIZE=1)
endif()
if(SLV_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "SLV_BUILD_FUZZERS needs clang (libFuzzer): configure with "
                            "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
    endif()
    # Coverage feedback for the fuzzers comes from every engine module; the
    # libFuzzer runtime itself is linked only into the fuzzer executables
    # (see cmake/Fuzz.cmake).
    target_compile_options(slv_build_flags INTERFACE -fsanitize=fuzzer-no-link)
    target_link_options(slv_build_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()
