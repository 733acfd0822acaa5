# The OpenGL loader is generated at configure time by the glad 2 generator from
# Debian's python3-glad; nothing generated is committed. `--reproducible` keeps
# the generator offline.
find_program(SLV_GLAD_EXECUTABLE glad REQUIRED)
set(SLV_GLAD_DIR "${CMAKE_BINARY_DIR}/glad")
set(SLV_GLAD_SOURCE "${SLV_GLAD_DIR}/src/gl.c")
if(NOT EXISTS "${SLV_GLAD_SOURCE}")
    message(STATUS "Generating the OpenGL 4.3 core loader with glad")
    execute_process(
        COMMAND "${SLV_GLAD_EXECUTABLE}" --quiet --reproducible --api gl:core=4.3
                --extensions= --out-path "${SLV_GLAD_DIR}" c
        RESULT_VARIABLE glad_result
        OUTPUT_VARIABLE glad_output
        ERROR_VARIABLE glad_output)
    if(NOT glad_result EQUAL 0 OR NOT EXISTS "${SLV_GLAD_SOURCE}")
        message(FATAL_ERROR "glad failed to generate the loader:\n${glad_output}")
    endif()
endif()
add_library(glad STATIC "${SLV_GLAD_SOURCE}")
target_include_directories(glad SYSTEM PUBLIC "$<BUILD_INTERFACE:${SLV_GLAD_DIR}/include>"
                           "$<INSTALL_INTERFACE:include/slv>")
set_target_properties(glad PROPERTIES POSITION_INDEPENDENT_CODE ON)
