# Test labels, found from the test sources so that no list has to be kept by
# hand:
#   gl    the test needs an OpenGL context: one of its sources reaches the GL
#         fixture or the read-back helpers (tests/support/gl_*.h) through its
#         quoted includes;
#   cpu   every other test (these also run under memcheck in scripts/test);
#   slow  named in a source by a line "// test-labels: slow" (the sanitizer
#         build skips them).
# Programs driven from outside (end-to-end and render-tool tests) are labelled
# gl where they are added.
set(SLV_TEST_ROOT "${CMAKE_SOURCE_DIR}/tests")

# Whether `sources` reach a GL support header; every file read is a configure
# dependency, so a new include is seen at the next build.
function(slv_sources_need_gl out)
    set(pending ${ARGN})
    set(seen "")
    while(pending)
        list(POP_FRONT pending file)
        if(file IN_LIST seen)
            continue()
        endif()
        list(APPEND seen "${file}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
        file(STRINGS "${file}" includes REGEX "^#include \"[^\"]+\"")
        get_filename_component(here "${file}" DIRECTORY)
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" name "${line}")
            if(name MATCHES "^support/gl_[a-z_]+\\.h$")
                set(${out} TRUE PARENT_SCOPE)
                return()
            endif()
            foreach(base "${here}" "${SLV_TEST_ROOT}")
                if(EXISTS "${base}/${name}")
                    list(APPEND pending "${base}/${name}")
                    break()
                endif()
            endforeach()
        endforeach()
    endwhile()
    set(${out} FALSE PARENT_SCOPE)
endfunction()

# slv_set_test_labels(test extra_label... SOURCES source...)
function(slv_set_test_labels test)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
    set(labels ${arg_UNPARSED_ARGUMENTS})
    slv_sources_need_gl(needs_gl ${arg_SOURCES})
    if(needs_gl)
        list(APPEND labels gl)
    else()
        list(APPEND labels cpu)
    endif()
    foreach(source IN LISTS arg_SOURCES)
        file(STRINGS "${source}" marks REGEX "^// test-labels: ")
        foreach(mark IN LISTS marks)
            string(REGEX REPLACE "^// test-labels: " "" named "${mark}")
            string(REPLACE " " ";" named "${named}")
            list(APPEND labels ${named})
        endforeach()
    endforeach()
    set_tests_properties(${test} PROPERTIES LABELS "${labels}")
endfunction()
