# Installs the build in BUILD_DIR into a scratch prefix, checks what the tree holds, then
# configures, builds and runs the consumer project in CONSUMER_DIR against it.
#
#   cmake -DBUILD_DIR=... -DCONSUMER_DIR=... -DPUBLIC_INCLUDE_DIR=... -DSCRATCH_DIR=...
#         -DGENERATOR=... -DCXX_COMPILER=... -DBUILD_TYPE=... -P build_and_run.cmake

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

file(GLOB libraries ${prefix}/lib*/libtrivox.a ${prefix}/lib/*/libtrivox.a)
if(NOT libraries)
  message(FATAL_ERROR "no libtrivox.a under ${prefix}")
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
