# The compiler settings every build of this project shares: the project's
# own build and the benchmark's, so that a comparison between them is one of
# code, not of settings.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()

option(OCT_WERROR "Treat warnings as errors (CI turns this on)" OFF)

# Same results on every machine: no fused multiply-add behind our back.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -ffp-contract=off)
# One set of warnings on both compilers: clang's -Wconversion also covers
# sign changes, which g++'s leaves out in C++.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-Wno-sign-conversion)
endif()
if(OCT_WERROR)
  add_compile_options(-Werror)
endif()
