# Cross build of the plug-in, its tools and the test suite for 64-bit Windows with
# Debian's mingw-w64 (posix thread model, so std::thread and std::mutex work):
#
#     cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# Every program and the DLL link the compiler's runtime statically: they need no
# libstdc++, libgcc or libwinpthread DLL beside them, only Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Libraries and packages come from the cross compiler's own tree and from the
# prefixes in CMAKE_PREFIX_PATH (Windows packages, such as an unpacked VostRxp
# archive), never from the build machine's. A prefix that is also a root is
# searched as it is, not inside the cross compiler's tree.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${CMAKE_PREFIX_PATH})
if(DEFINED ENV{CMAKE_PREFIX_PATH})
  string(REPLACE ":" ";" _vost_prefixes "$ENV{CMAKE_PREFIX_PATH}")
  list(APPEND CMAKE_FIND_ROOT_PATH ${_vost_prefixes})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Boost and Eigen are header-only here, so the build machine's Debian packages
# serve the cross build too. Eigen's package names its own include folder; Boost's
# names all of /usr/include, whose C library headers would stand in for Windows'
# ones, so Boost is seen through a folder that holds only boost/.
if(NOT DEFINED Eigen3_DIR AND EXISTS /usr/share/eigen3/cmake/Eigen3Config.cmake)
  set(Eigen3_DIR /usr/share/eigen3/cmake CACHE PATH "Eigen's package folder")
endif()
if(EXISTS /usr/include/boost/version.hpp)
  set(Boost_NO_BOOST_CMAKE ON)
  set(_vost_boost_root "${CMAKE_BINARY_DIR}/boost-headers")
  if(NOT EXISTS "${_vost_boost_root}/boost/version.hpp")
    file(MAKE_DIRECTORY "${_vost_boost_root}")
    file(CREATE_LINK /usr/include/boost "${_vost_boost_root}/boost" SYMBOLIC)
  endif()
  set(Boost_INCLUDE_DIR "${_vost_boost_root}" CACHE PATH "Boost's include folder")
endif()

# The tests run under wine; CTest asks the test programs for their tests when
# it runs them, so building needs no wine.
find_program(VOST_WINE NAMES wine)
if(VOST_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VOST_WINE}")
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
