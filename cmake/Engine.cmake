# The engine is a chain of static libraries, one per module:
#   util -> resource -> scene -> bvh -> core
#                         \--> io (scene files: linked by the programs that read them)
# util, resource, scene and io are the same in both engine revisions and are built
# once; bvh and core differ by the compile-time revision constant
# SLV_ENGINE_REVISION (see src/util/revision.h) and are built per revision:
# slv_bvh and slv_core for the current engine, slv_bvh_r1 and slv_core_r1 for
# the earlier one. slv_engine and slv_engine_r1 name the whole engine.
#
# Each module compiles against a view of the source tree that holds only its
# own folder (build/include/<module>/...), and sees other modules' headers only
# through the modules it links, so an include against the direction of the
# chain ("scene" including "core/...") fails to compile.
set(SLV_SRC "${CMAKE_SOURCE_DIR}/src")
set(SLV_INCLUDE_VIEWS "${CMAKE_BINARY_DIR}/include")

# The include view of one module: build/include/<module>/<folder> links to
# src/<folder>.
function(slv_module_view out module folder)
    set(view "${SLV_INCLUDE_VIEWS}/${module}")
    get_filename_component(parent "${view}/${folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    # Made anew at every configure, so a moved source tree is followed.
    file(REMOVE "${view}/${folder}")
    file(CREATE_LINK "${SLV_SRC}/${folder}" "${view}/${folder}" SYMBOLIC)
    set(${out} "${view}" PARENT_SCOPE)
endfunction()

# slv_add_module(name target folder recurse revision deps private_deps): one
# module library. A revision of 0 means the module does not depend on it.
function(slv_add_module name target folder recurse revision deps private_deps)
    if(recurse)
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${SLV_SRC}/${folder}/*.cpp")
    else()
        file(GLOB sources CONFIGURE_DEPENDS "${SLV_SRC}/${folder}/*.cpp")
    endif()
    slv_module_view(view ${name} ${folder})
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${view}>"
                               "$<INSTALL_INTERFACE:include/slv>")
    target_compile_definitions(${target} PUBLIC GLFW_INCLUDE_NONE)
    if(revision)
        target_compile_definitions(${target} PUBLIC SLV_ENGINE_REVISION=${revision})
    endif()
    target_link_libraries(${target} PUBLIC ${deps} PRIVATE ${private_deps}
                          $<BUILD_INTERFACE:slv_build_flags>)
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
endfunction()

# The modules both revisions share.
function(slv_add_shared_modules)
    slv_add_module(util slv_util util OFF 0 "glad;glm::glm;spdlog::spdlog" "")
    slv_add_module(resource slv_resource resource OFF 0 "slv_util" "PkgConfig::STB;ZLIB::ZLIB")
    slv_add_module(scene slv_scene scene OFF 0 "slv_resource" "PkgConfig::STB")
    slv_add_module(io slv_io io OFF 0 "slv_scene" "PkgConfig::STB")
endfunction()

# slv_add_engine(2 "") defines slv_bvh, slv_core and slv_engine;
# slv_add_engine(1 "_r1") defines slv_bvh_r1, slv_core_r1 and slv_engine_r1.
function(slv_add_engine revision suffix)
    slv_add_module(bvh slv_bvh${suffix} core/bvh ON ${revision} "slv_scene" "")
    slv_add_module(core slv_core${suffix} core OFF ${revision} "slv_bvh${suffix}" "")
    add_library(slv_engine${suffix} INTERFACE)
    target_link_libraries(slv_engine${suffix} INTERFACE slv_core${suffix})
    set_target_properties(slv_engine${suffix} PROPERTIES EXPORT_NAME engine)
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
