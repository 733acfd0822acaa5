# `cmake --install` puts the current engine revision where another CMake
# project finds it with find_package(slv) and links slv::engine:
#   include/slv/<module>/...     the headers, by module as in src/
#   include/slv/glad, KHR        the generated OpenGL loader's headers
#   lib/                         the module libraries and the loader
#   lib/cmake/slv/               slvConfig.cmake and the exported targets
#   share/slv/shaders/           the current revision's shader tree, to be
#                                found as shaders/ from the program's working
#                                directory
# The earlier revision is the demos' own and is not installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SLV_INSTALL_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/slv")

install(TARGETS glad slv_util slv_resource slv_scene slv_io slv_bvh slv_core slv_engine
        EXPORT slvTargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        INCLUDES DESTINATION include/slv)
foreach(module util resource scene io core)
    install(DIRECTORY "${SLV_SRC}/${module}" DESTINATION include/slv
            FILES_MATCHING PATTERN "*.h")
endforeach()
install(DIRECTORY "${SLV_GLAD_DIR}/include/" DESTINATION include/slv)
install(EXPORT slvTargets NAMESPACE slv:: DESTINATION "${SLV_INSTALL_CMAKE_DIR}")

install(DIRECTORY "${CMAKE_SOURCE_DIR}/shaders/" DESTINATION "${CMAKE_INSTALL_DATADIR}/slv/shaders"
        PATTERN "revisions" EXCLUDE)
install(DIRECTORY "${CMAKE_SOURCE_DIR}/shaders/revisions/r2/"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/slv/shaders")

configure_package_config_file("${CMAKE_SOURCE_DIR}/cmake/slvConfig.cmake.in"
                              "${CMAKE_BINARY_DIR}/slvConfig.cmake"
                              INSTALL_DESTINATION "${SLV_INSTALL_CMAKE_DIR}"
                              PATH_VARS CMAKE_INSTALL_DATADIR)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/slvConfigVersion.cmake"
                                 COMPATIBILITY SameMinorVersion)
install(FILES "${CMAKE_BINARY_DIR}/slvConfig.cmake" "${CMAKE_BINARY_DIR}/slvConfigVersion.cmake"
        DESTINATION "${SLV_INSTALL_CMAKE_DIR}")
