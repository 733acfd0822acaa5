# Fuzz targets. Every harness under tests/fuzz defines LLVMFuzzerTestOneInput
# and is built twice:
#   fuzz_<name>      a plain regression test in every build: a small main that
#                    replays the committed corpus tests/fuzz/corpus/<name>/, run
#                    by ctest (label "fuzz");
#   <name>_fuzzer    with -DSLV_BUILD_FUZZERS=ON (clang only): the libFuzzer
#                    executable for real fuzzing sessions, e.g.
#                    build/asan/tests/fuzz/bvh_builder_fuzzer -max_total_time=600
#                        tests/fuzz/corpus/bvh_builder
#                    (pass a scratch directory first to keep new inputs out of
#                    the committed corpus).
set(SLV_FUZZ_CORPUS_ROOT "${CMAKE_SOURCE_DIR}/tests/fuzz/corpus")

# slv_add_fuzz_target(name source... [CORPUS corpus_name] LIBS lib...)
# CORPUS lets two builds of one harness (e.g. both engine revisions) share
# one corpus.
function(slv_add_fuzz_target name)
    cmake_parse_arguments(PARSE_ARGV 1 fuzz "" "CORPUS" "LIBS")
    set(sources ${fuzz_UNPARSED_ARGUMENTS})
    if(NOT fuzz_CORPUS)
        set(fuzz_CORPUS ${name})
    endif()

    set(test fuzz_${name})
    add_executable(${test} ${sources} "${CMAKE_CURRENT_SOURCE_DIR}/regression_main.cpp")
    target_link_libraries(${test} PRIVATE ${fuzz_LIBS} slv_build_flags)
    add_test(NAME ${test} COMMAND ${test} "${SLV_FUZZ_CORPUS_ROOT}/${fuzz_CORPUS}"
             WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(${test} PROPERTIES TIMEOUT 600)
    list(TRANSFORM sources PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" OUTPUT_VARIABLE paths)
    slv_set_test_labels(${test} fuzz SOURCES ${paths})

    if(SLV_BUILD_FUZZERS)
        set(fuzzer ${name}_fuzzer)
        add_executable(${fuzzer} ${sources})
        target_link_libraries(${fuzzer} PRIVATE ${fuzz_LIBS} slv_build_flags)
        target_compile_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
        target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
    endif()
endfunction()
