# The engine is built once per revision from the same sources. Each module is
# its own static library so a module's tests build without the modules above it:
#   util -> resource -> scene -> bvh -> core
#                         \--> io (scene files; linked by the programs that read them)
# SLV_ENGINE_REVISION is the one compile-time constant that selects revision
# differences (see src/util/revision.h).
set(SLV_SRC "${CMAKE_SOURCE_DIR}/src")

function(slv_module_sources out dir recurse)
    if(recurse)
        file(GLOB_RECURSE files CONFIGURE_DEPENDS "${SLV_SRC}/${dir}/*.cpp")
    else()
        file(GLOB files CONFIGURE_DEPENDS "${SLV_SRC}/${dir}/*.cpp")
    endif()
    set(${out} ${files} PARENT_SCOPE)
endfunction()

function(slv_add_module name revision suffix sources deps)
    set(target slv_${name}${suffix})
    if(sources)
        add_library(${target} STATIC ${sources})
        target_include_directories(${target} PUBLIC "${SLV_SRC}")
        target_compile_definitions(${target} PUBLIC SLV_ENGINE_REVISION=${revision} GLFW_INCLUDE_NONE)
        target_link_libraries(${target} PUBLIC ${deps} PRIVATE slv_build_flags)
    else()
        # A module with no sources yet still exists so dependents can link it.
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE "${SLV_SRC}")
        target_compile_definitions(${target} INTERFACE SLV_ENGINE_REVISION=${revision} GLFW_INCLUDE_NONE)
        target_link_libraries(${target} INTERFACE ${deps})
    endif()
endfunction()

# slv_add_engine(2 "") defines slv_util, slv_resource, ..., slv_engine;
# slv_add_engine(1 "_r1") defines slv_util_r1, ..., slv_engine_r1.
function(slv_add_engine revision suffix)
    slv_module_sources(util_src util OFF)
    slv_module_sources(resource_src resource OFF)
    slv_module_sources(scene_src scene OFF)
    slv_module_sources(bvh_src core/bvh ON)
    slv_module_sources(core_src core OFF)
    slv_module_sources(io_src io OFF)
    slv_add_module(util ${revision} "${suffix}" "${util_src}"
        "glad;glfw;glm::glm;spdlog::spdlog;PkgConfig::STB")
    slv_add_module(resource ${revision} "${suffix}" "${resource_src}" "slv_util${suffix}")
    slv_add_module(scene ${revision} "${suffix}" "${scene_src}" "slv_resource${suffix}")
    slv_add_module(io ${revision} "${suffix}" "${io_src}" "slv_scene${suffix}")
    slv_add_module(bvh ${revision} "${suffix}" "${bvh_src}" "slv_scene${suffix}")
    slv_add_module(core ${revision} "${suffix}" "${core_src}" "slv_bvh${suffix}")
    add_library(slv_engine${suffix} INTERFACE)
    target_link_libraries(slv_engine${suffix} INTERFACE slv_core${suffix})
endfunction()

# The scene-file parsers (Debian's tinygltf, with nlohmann-json, and
# tinyobjloader) are header-only here: their implementations are compiled into
# slv_io from the system headers, with the importer's configuration.
find_path(SLV_TINYGLTF_INCLUDE tiny_gltf.h REQUIRED)
find_path(SLV_TINYOBJLOADER_INCLUDE tiny_obj_loader.h REQUIRED)
find_path(SLV_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp REQUIRED)
# Third-party code: compiled without our warnings and without UBSan (which
# stops at once on undefined behaviour inside a parser that does not corrupt
# memory); AddressSanitizer still instruments it in sanitizer builds. The
# importer checks every range it takes from the parsers.
set_source_files_properties("${SLV_SRC}/io/tinygltf_implementation.cpp"
                            "${SLV_SRC}/io/tinyobjloader_implementation.cpp"
                            PROPERTIES COMPILE_OPTIONS "-w;-fno-sanitize=undefined")
