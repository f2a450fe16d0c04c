# Install rules: the library (static, or shared with -DBUILD_SHARED_LIBS=ON) with its public
# headers, the three programs, a CMake package and a pkg-config file, so that a consumer writes
#
#   find_package(trivox CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE trivox::trivox)
#
# or builds with `pkg-config --cflags --libs trivox`.
#
# Only include/trivox/ is installed; the stage headers in src/ stay private to the library.

include(CMakePackageConfigHelpers)

set(TRIVOX_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/trivox)

# The library is exported as trivox::trivox (its file stays libtrivox.a, or libtrivox.so).
set_target_properties(trivox_lib PROPERTIES EXPORT_NAME trivox)
add_library(trivox::trivox ALIAS trivox_lib)
# The public header is C++20 code, like the library.
target_compile_features(trivox_lib INTERFACE cxx_std_20)

# A library built with the sanitizers needs their runtimes wherever it is linked.
if(TRIVOX_SANITIZE)
  target_link_options(trivox_lib INTERFACE -fsanitize=address,undefined)
endif()

install(TARGETS trivox_lib EXPORT trivoxTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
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

# trivox.pc beside the CMake package's folder, in <libdir>/pkgconfig. Its prefix is found from the
# file's own place, so an installed tree may be moved. A static library needs its dependencies on
# every link line, so they are required outright; a shared one links them itself and needs them
# only for a static link (--static).
file(RELATIVE_PATH TRIVOX_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TRIVOX_PC_TO_PREFIX "${TRIVOX_PC_TO_PREFIX}")
if(BUILD_SHARED_LIBS)
  set(TRIVOX_PC_REQUIRES "Requires.private: sndfile sleef")
  set(TRIVOX_PC_LIBS_PRIVATE "Libs.private: -pthread")
  set(TRIVOX_PC_LIBS "-L\${libdir} -ltrivox")
else()
  set(TRIVOX_PC_REQUIRES "Requires: sndfile sleef")
  set(TRIVOX_PC_LIBS_PRIVATE "")
  set(TRIVOX_PC_LIBS "-L\${libdir} -ltrivox -pthread")
endif()
# A library built with the sanitizers needs their runtimes on the user's link line too, as the
# CMake package's interface link options give them.
if(TRIVOX_SANITIZE)
  string(APPEND TRIVOX_PC_LIBS " -fsanitize=address,undefined")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/trivox.pc.in ${PROJECT_BINARY_DIR}/trivox.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/trivox.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
