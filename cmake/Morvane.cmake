# Project-wide build helpers.

add_compile_options(-Wall -Wextra)

if(MORVANE_SANITIZE OR MORVANE_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(WIN32)
  # localtime_r and gmtime_r, as on Linux.
  add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
  # Debian ships googletest for Linux only, and its source: built here for
  # Windows with the project's compiler.
  set(MORVANE_GTEST_SOURCE /usr/src/googletest CACHE PATH "googletest's source tree")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # It names its targets GTest::gtest and so on, as find_package does.
  add_subdirectory(${MORVANE_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# nlohmann's JSON is headers alone: on Windows Debian's copy of them, seen
# apart from the rest of /usr/include.
if(WIN32)
  set(json_include ${PROJECT_BINARY_DIR}/deps/json/include)
  file(MAKE_DIRECTORY ${json_include})
  file(CREATE_LINK /usr/include/nlohmann ${json_include}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${json_include})
  set(nlohmann_json_FOUND TRUE)
endif()

# libsodium as Morvane::sodium: Debian's package on Linux; on Windows the
# static library scripts/build-windows builds from the release source.
if(WIN32)
  set(MORVANE_SODIUM_PREFIX ${PROJECT_BINARY_DIR}/deps/sodium CACHE PATH "libsodium built for Windows")
  if(NOT EXISTS ${MORVANE_SODIUM_PREFIX}/lib/libsodium.a)
    message(FATAL_ERROR "No libsodium for Windows in ${MORVANE_SODIUM_PREFIX}: "
                        "build with scripts/build-windows, which makes it first")
  endif()
  add_library(Morvane::sodium STATIC IMPORTED GLOBAL)
  set_target_properties(Morvane::sodium PROPERTIES
    IMPORTED_LOCATION ${MORVANE_SODIUM_PREFIX}/lib/libsodium.a
    INTERFACE_INCLUDE_DIRECTORIES ${MORVANE_SODIUM_PREFIX}/include
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
    # Its random bytes come from the system's RtlGenRandom.
    INTERFACE_LINK_LIBRARIES advapi32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
  add_library(Morvane::sodium ALIAS PkgConfig::SODIUM)
endif()

# Tests of the Windows build run under Wine (the toolchain's emulator), where
# the Linux file system is drive Z:.
if(WIN32)
  set(MORVANE_TEST_DATA "Z:${PROJECT_SOURCE_DIR}/tests/data")
else()
  set(MORVANE_TEST_DATA "${PROJECT_SOURCE_DIR}/tests/data")
endif()

# morvane_windows_version(TARGET DESCRIPTION)
# On Windows a program carries a version resource of its own.
function(morvane_windows_version target description)
  if(WIN32)
    set(MORVANE_FILE_DESCRIPTION "${description}")
    set(MORVANE_ORIGINAL_NAME "${target}.exe")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionInfo.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  endif()
endfunction()

# Includes a subdirectory only when it has a CMakeLists.txt, so that areas can
# grow independently.
function(morvane_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# morvane_add_gtest(NAME SOURCES a.cpp... LIBS x... [GUI] [XVFB] [OWN_MAIN] [LOCKS l...]
#                   [RUN_WITH command...])
# GUI tests get the label "gui"; they run on the offscreen platform unless
# XVFB is given (then the whole ctest run is expected under xvfb-run). Tests
# sharing a LOCKS name never run at the same time (something machine-wide,
# such as a process that another test looks for). A cross-built test given
# RUN_WITH is run by that command (on the build machine), with the emulator
# and the program as its last arguments: one that sets up a server first.
function(morvane_add_gtest name)
  cmake_parse_arguments(T "GUI;XVFB;OWN_MAIN" "" "SOURCES;LIBS;LOCKS;RUN_WITH" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support
                             ${PROJECT_SOURCE_DIR}/tests/support/${MORVANE_PLATFORM})
  if(NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    MORVANE_TEST_DATA="${MORVANE_TEST_DATA}"
    MORVANE_BUILD_DIR="${PROJECT_BINARY_DIR}")
  set(props ENVIRONMENT "MORVANE_TEST_DATA=${MORVANE_TEST_DATA}")
  if(T_GUI)
    set(labels gui)
    if(NOT T_XVFB)
      set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen;MORVANE_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
    endif()
  else()
    set(labels core)
  endif()
  if(T_LOCKS)
    list(APPEND props RESOURCE_LOCK "${T_LOCKS}")
  endif()
  if(CMAKE_CROSSCOMPILING)
    # One Wine start per program rather than per case.
    if(T_RUN_WITH)
      add_test(NAME ${name} COMMAND ${T_RUN_WITH} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
    else()
      add_test(NAME ${name} COMMAND ${name})
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" ${props})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}" ${props})
  endif()
endfunction()

# morvane_fuzz_instrument(TARGET...)
# With MORVANE_FUZZ, the libraries' own code reports coverage to libFuzzer,
# so that a fuzz target is steered by what it reaches in them, not only in
# the harness.
function(morvane_fuzz_instrument)
  if(MORVANE_FUZZ)
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endforeach()
  endif()
endfunction()

# morvane_add_fuzzer(NAME SOURCES fuzz.cpp... LIBS x... CORPUS dir...)
# The source defines LLVMFuzzerTestOneInput. With MORVANE_FUZZ a libFuzzer
# binary NAME is built; in every build a replay binary NAME_replay runs the
# corpus directories (and tests/data/crashes/NAME if present) as a test.
function(morvane_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;CORPUS" ${ARGN})
  # The corpora are replayed by the Linux build.
  if(WIN32)
    return()
  endif()
  if(MORVANE_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  endif()
  add_executable(${name}_replay ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/FuzzReplayMain.cpp)
  target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
  target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests/support
                             ${PROJECT_SOURCE_DIR}/tests/support/${MORVANE_PLATFORM})
  set(dirs ${F_CORPUS})
  if(EXISTS "${PROJECT_SOURCE_DIR}/tests/data/crashes/${name}")
    list(APPEND dirs "${PROJECT_SOURCE_DIR}/tests/data/crashes/${name}")
  endif()
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${dirs})
  set_tests_properties(${name}_replay PROPERTIES LABELS core)
endfunction()
