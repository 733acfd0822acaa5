# Each program reads `shaders/` relative to its working directory. A run
# directory gets the shared GLSL tree plus the small per-revision tree:
# shaders/revisions/rN/<path> is staged as shaders/<path>, so shared sources
# can `#include` a revision's layout and binding file by one name.
function(slv_stage_shaders stage_target dest revision)
    set(source "${CMAKE_SOURCE_DIR}/shaders")
    file(GLOB_RECURSE shader_files CONFIGURE_DEPENDS "${source}/*")
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${stage_target}.stamp")
    add_custom_command(
        OUTPUT "${stamp}"
        COMMAND "${CMAKE_COMMAND}" -E rm -rf "${dest}/shaders"
        COMMAND "${CMAKE_COMMAND}" -E copy_directory "${source}" "${dest}/shaders"
        COMMAND "${CMAKE_COMMAND}" -E rm -rf "${dest}/shaders/revisions"
        COMMAND "${CMAKE_COMMAND}" -E copy_directory "${source}/revisions/r${revision}"
                "${dest}/shaders"
        COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
        DEPENDS ${shader_files}
        COMMENT "Staging the revision ${revision} shader tree in ${dest}"
        VERBATIM)
    add_custom_target(${stage_target} ALL DEPENDS "${stamp}")
endfunction()
