# Project-wide build helpers.

add_compile_options(-Wall -Wextra)

if(MORVANE_SANITIZE OR MORVANE_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(GTest REQUIRED)
include(GoogleTest)

# Includes a subdirectory only when it has a CMakeLists.txt, so that areas can
# grow independently.
function(morvane_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# morvane_add_gtest(NAME SOURCES a.cpp... LIBS x... [GUI] [XVFB] [OWN_MAIN] [LOCKS l...])
# GUI tests get the label "gui"; they run on the offscreen platform unless
# XVFB is given (then the whole ctest run is expected under xvfb-run). Tests
# sharing a LOCKS name never run at the same time (something machine-wide,
# such as a process that another test looks for).
function(morvane_add_gtest name)
  cmake_parse_arguments(T "GUI;XVFB;OWN_MAIN" "" "SOURCES;LIBS;LOCKS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  if(NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    MORVANE_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    MORVANE_BUILD_DIR="${PROJECT_BINARY_DIR}")
  set(props ENVIRONMENT "MORVANE_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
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
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}" ${props})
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
  if(MORVANE_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  endif()
  add_executable(${name}_replay ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/FuzzReplayMain.cpp)
  target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
  target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  set(dirs ${F_CORPUS})
  if(EXISTS "${PROJECT_SOURCE_DIR}/tests/data/crashes/${name}")
    list(APPEND dirs "${PROJECT_SOURCE_DIR}/tests/data/crashes/${name}")
  endif()
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${dirs})
  set_tests_properties(${name}_replay PROPERTIES LABELS core)
endfunction()
