# Compiler flags of the fuzz build: every object carries libFuzzer's coverage instrumentation and
# the address and undefined-behaviour checks; only the fuzz programs link the fuzzer's main.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TRIVOX_FUZZ needs clang (configure with CMAKE_CXX_COMPILER=clang++)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)
