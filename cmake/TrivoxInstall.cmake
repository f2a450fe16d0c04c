# Install rules: the static library with its public headers, the three programs, and a CMake
# package, so that a consumer writes
#
#   find_package(trivox CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE trivox::trivox)
#
# Only include/trivox/ is installed; the stage headers in src/ stay private to the library.

include(CMakePackageConfigHelpers)

set(TRIVOX_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/trivox)

# The library is exported as trivox::trivox (its file stays libtrivox.a).
set_target_properties(trivox_lib PROPERTIES EXPORT_NAME trivox)
add_library(trivox::trivox ALIAS trivox_lib)
# The public header is C++20 code, like the library.
target_compile_features(trivox_lib INTERFACE cxx_std_20)

# A library built with the sanitizers needs their runtimes wherever it is linked.
if(TRIVOX_SANITIZE)
  target_link_options(trivox_lib INTERFACE -fsanitize=address,undefined)
endif()

install(TARGETS trivox_lib EXPORT trivoxTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/trivox DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(TARGETS ${TRIVOX_PROGRAM_TARGETS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT trivoxTargets NAMESPACE trivox:: DESTINATION ${TRIVOX_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/trivoxConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/trivoxConfig.cmake
                              INSTALL_DESTINATION ${TRIVOX_PACKAGE_DIR})
# Before 1.0 a minor version may change the interface, so only the same minor version matches.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/trivoxConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/trivoxConfig.cmake
              ${PROJECT_BINARY_DIR}/trivoxConfigVersion.cmake
        DESTINATION ${TRIVOX_PACKAGE_DIR})
