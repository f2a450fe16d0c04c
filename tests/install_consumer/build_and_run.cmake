# Installs the build in BUILD_DIR into a scratch prefix, checks what the tree holds, then
# configures, builds and runs the consumer project in CONSUMER_DIR against it.
#
# Then builds the same consumer with nothing but the flags `pkg-config --cflags --libs trivox`
# gives for the installed trivox.pc, and runs it.
#
#   cmake -DBUILD_DIR=... -DCONSUMER_DIR=... -DPUBLIC_INCLUDE_DIR=... -DSCRATCH_DIR=...
#         -DGENERATOR=... -DCXX_COMPILER=... -DBUILD_TYPE=... -DSHARED_LIBRARY=ON|OFF
#         -DLIBRARY_VERSION=... -DLIBRARY_SONAME=... -P build_and_run.cmake

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${SCRATCH_DIR}/prefix)
set(consumer_build ${SCRATCH_DIR}/consumer)
file(REMOVE_RECURSE ${SCRATCH_DIR})

run_step("installing ${BUILD_DIR}" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The headers installed are exactly the public ones; nothing of src/ goes along.
file(GLOB_RECURSE public RELATIVE ${PUBLIC_INCLUDE_DIR} ${PUBLIC_INCLUDE_DIR}/*)
file(GLOB_RECURSE installed RELATIVE ${prefix}/include ${prefix}/include/*)
list(SORT public)
list(SORT installed)
if(NOT installed STREQUAL public)
  message(FATAL_ERROR "installed headers [${installed}] are not the public ones [${public}]")
endif()

if(SHARED_LIBRARY)
  # The shared library: the versioned file, the SONAME link and the development link, and the
  # SONAME recorded in the file.
  file(GLOB libraries ${prefix}/lib*/libtrivox.so.${LIBRARY_VERSION}
       ${prefix}/lib/*/libtrivox.so.${LIBRARY_VERSION})
  if(NOT libraries)
    message(FATAL_ERROR "no libtrivox.so.${LIBRARY_VERSION} under ${prefix}")
  endif()
  get_filename_component(library_dir ${libraries} DIRECTORY)
  foreach(link ${LIBRARY_SONAME} libtrivox.so)
    if(NOT IS_SYMLINK ${library_dir}/${link})
      message(FATAL_ERROR "no link ${link} in ${library_dir}")
    endif()
  endforeach()
  run_step("reading the library's SONAME" objdump -p ${libraries})
  if(NOT step_output MATCHES "SONAME +${LIBRARY_SONAME}\n")
    message(FATAL_ERROR "the SONAME of ${libraries} is not ${LIBRARY_SONAME}:\n${step_output}")
  endif()
else()
  file(GLOB libraries ${prefix}/lib*/libtrivox.a ${prefix}/lib/*/libtrivox.a)
  if(NOT libraries)
    message(FATAL_ERROR "no libtrivox.a under ${prefix}")
  endif()
  get_filename_component(library_dir ${libraries} DIRECTORY)
endif()
foreach(name trivoxConfig.cmake trivoxConfigVersion.cmake trivoxTargets.cmake)
  file(GLOB_RECURSE found ${prefix}/*/${name})
  if(NOT found)
    message(FATAL_ERROR "no ${name} under ${prefix}")
  endif()
endforeach()
foreach(program trivox trivox-analyze trivox-synth)
  if(NOT EXISTS ${prefix}/bin/${program})
    message(FATAL_ERROR "no ${program} in ${prefix}/bin")
  endif()
endforeach()
# The installed feature program runs on its own: --help prints the usage and exits with 0.
run_step("the installed trivox-analyze --help" ${prefix}/bin/trivox-analyze --help)

# The consumer sees only the installed tree: no package registries, no source folders. Warnings
# are errors, so the public header must compile cleanly in a user's build.
run_step("configuring the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${consumer_build}
         -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
         -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
         -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
         "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wpedantic -Wshadow -Werror")
file(STRINGS ${consumer_build}/CMakeCache.txt found_dir REGEX "^trivox_DIR:")
string(FIND "${found_dir}" "${prefix}/" at)
if(NOT at GREATER -1)
  message(FATAL_ERROR "the consumer found the package outside ${prefix}: ${found_dir}")
endif()

run_step("building the consumer" ${CMAKE_COMMAND} --build ${consumer_build})
file(MAKE_DIRECTORY ${SCRATCH_DIR}/files)
run_step("running the consumer" ${consumer_build}/consumer ${SCRATCH_DIR}/files)
message(STATUS "${step_output}")

# The pkg-config consumer: trivox.pc beside the CMake package, found through PKG_CONFIG_PATH only
# (the system's own .pc files still give libsndfile and SLEEF).
set(pc_file ${library_dir}/pkgconfig/trivox.pc)
if(NOT EXISTS ${pc_file})
  message(FATAL_ERROR "no trivox.pc in ${library_dir}/pkgconfig")
endif()
run_step("pkg-config --modversion trivox" ${CMAKE_COMMAND} -E env
         PKG_CONFIG_PATH=${library_dir}/pkgconfig pkg-config --modversion trivox)
string(STRIP "${step_output}" pc_version)
if(NOT pc_version STREQUAL LIBRARY_VERSION)
  message(FATAL_ERROR "trivox.pc gives version ${pc_version}, not ${LIBRARY_VERSION}")
endif()
run_step("pkg-config --cflags --libs trivox" ${CMAKE_COMMAND} -E env
         PKG_CONFIG_PATH=${library_dir}/pkgconfig pkg-config --cflags --libs trivox)
string(STRIP "${step_output}" pc_flags)
# The prefix is found from the .pc file's own folder, so the include folder is the installed one.
string(REGEX MATCH "-I([^ ]+)" include_flag "${pc_flags}")
file(REAL_PATH "${CMAKE_MATCH_1}" pc_include)
file(REAL_PATH "${prefix}/include" installed_include)
if(NOT pc_include STREQUAL installed_include)
  message(FATAL_ERROR "pkg-config gives the include folder ${pc_include}, not ${installed_include}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
set(pc_consumer ${SCRATCH_DIR}/consumer_pkg_config)
run_step("building the consumer with pkg-config" ${CXX_COMPILER} -Wall -Wextra -Wpedantic -Wshadow
         -Werror ${CONSUMER_DIR}/main.cpp -o ${pc_consumer} ${pc_flags})
file(MAKE_DIRECTORY ${SCRATCH_DIR}/pc_files)
# A shared library is found where it was installed, as a user sets the loader's path.
run_step("running the pkg-config consumer" ${CMAKE_COMMAND} -E env
         LD_LIBRARY_PATH=${library_dir} ${pc_consumer} ${SCRATCH_DIR}/pc_files)
message(STATUS "${step_output}")
