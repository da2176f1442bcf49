include(GoogleTest)
find_package(GTest REQUIRED)

# zelvora_unit_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest program per module; its cases are registered with CTest one by one and carry the
# label "unit" or, when LABELS names it, "integration", and every other label given. Suites that
# drive real browsers, X servers or coturn carry "external": only their failing cases are run
# again by scripts/test.
function(zelvora_unit_test name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ovindra_core GTest::gtest GTest::gmock GTest::gtest_main ${arg_LIBS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(${name} PRIVATE ZELVORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZELVORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  zelvora_warnings(${name})
  set(labels ${arg_LABELS})
  if(NOT "integration" IN_LIST labels)
    list(PREPEND labels unit)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    TEST_LIST ${name}_cases)
  # The discovered cases get their labels from a script of their own, run after discovery:
  # discovery's PROPERTIES cannot carry a list.
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${label_script}"
    "if(${name}_cases)\n  set_tests_properties(\${${name}_cases} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
endfunction()

# zelvora_fuzz_target(<name> TEST <ctest name> SOURCES ... [DEPENDS ...] [LIBS ...] [FLAGS ...] [SEEDS <folder>])
# A libFuzzer target needs clang, so it is built with clang beside the main build, from the same
# sources, when clang is installed; its CTest case fuzzes for a bounded time.
function(zelvora_fuzz_target name)
  cmake_parse_arguments(arg "" "TEST;SEEDS" "SOURCES;DEPENDS;LIBS;FLAGS" ${ARGN})
  find_program(ZELVORA_CLANGXX NAMES clang++ clang++-14)
  if(NOT ZELVORA_CLANGXX)
    message(STATUS "clang++ not found: the fuzz target ${name} is not built")
    return()
  endif()
  set(fuzzer "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  add_custom_command(
    OUTPUT "${fuzzer}"
    COMMAND "${ZELVORA_CLANGXX}" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined ${arg_FLAGS} -I "${PROJECT_SOURCE_DIR}/src" ${arg_SOURCES} ${arg_LIBS} -o "${fuzzer}"
    DEPENDS ${arg_SOURCES} ${arg_DEPENDS}
    COMMENT "Building the fuzz target ${name} with clang"
    VERBATIM)
  add_custom_target(build_${name} ALL DEPENDS "${fuzzer}")
  set(corpus "${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus")
  file(MAKE_DIRECTORY "${corpus}")
  # Inputs of the right shape to start from, so that the fuzzer reaches past the first reader.
  if(arg_SEEDS)
    file(GLOB seeds "${arg_SEEDS}/*")
    file(COPY ${seeds} DESTINATION "${corpus}")
  endif()
  add_test(NAME ${arg_TEST} COMMAND "${fuzzer}" -max_total_time=30 -timeout=5 -rss_limit_mb=2048 "${corpus}")
  set_tests_properties(${arg_TEST} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
