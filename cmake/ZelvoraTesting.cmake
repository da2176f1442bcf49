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

# zelvora_fuzz_target(<name> TEST <ctest name> SOURCES ... [FLAGS ...] [LIBS ...])
# A libFuzzer target needs clang, so it is built with clang beside the main build, from the same
# sources (a path without a folder of its own is taken below src/), when clang is installed. Its
# seeds are the files of corpus/<name>/ beside its CMakeLists.txt; its CTest case fuzzes for a
# bounded time, and scripts/fuzz runs it for longer.
function(zelvora_fuzz_target name)
  cmake_parse_arguments(arg "" "TEST" "SOURCES;FLAGS;LIBS" ${ARGN})
  # Built once, by the plain build; a sanitizer build would only build the same again.
  if(ZELVORA_SANITIZE)
    return()
  endif()
  find_program(ZELVORA_CLANGXX NAMES clang++ clang++-14)
  if(NOT ZELVORA_CLANGXX)
    message(STATUS "clang++ not found: the fuzz target ${name} is not built")
    return()
  endif()
  set(sources)
  foreach(source IN LISTS arg_SOURCES)
    if(IS_ABSOLUTE "${source}")
      list(APPEND sources "${source}")
    else()
      list(APPEND sources "${PROJECT_SOURCE_DIR}/src/${source}")
    endif()
  endforeach()
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/*.hpp")
  set(fuzzer "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  add_custom_command(
    OUTPUT "${fuzzer}"
    COMMAND "${ZELVORA_CLANGXX}" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -I "${PROJECT_SOURCE_DIR}/src"
            -DZELVORA_VERSION="${PROJECT_VERSION}" -DZELVORA_SERVER_HOST="${ZELVORA_SERVER_HOST}"
            -DZELVORA_SERVER_PORT=${ZELVORA_SERVER_PORT} -DZELVORA_UPDATE_HOST="${ZELVORA_UPDATE_HOST}"
            ${arg_FLAGS} ${sources} ${arg_LIBS} -o "${fuzzer}"
    DEPENDS ${sources} ${headers}
    COMMENT "Building the fuzz target ${name} with clang"
    VERBATIM)
  add_custom_target(build_${name} ALL DEPENDS "${fuzzer}")
  # The seeds in the repository are only read. The test starts from them alone with a fixed seed,
  # so that every run tries the same inputs and a failure is a finding anyone can repeat; what
  # scripts/fuzz finds in its longer runs stays in the build's own corpus folder.
  set(seeds "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}")
  if(NOT EXISTS "${seeds}")
    set(seeds)
  endif()
  set(scratch "${CMAKE_CURRENT_BINARY_DIR}/${name}_test_corpus")
  add_test(NAME ${arg_TEST}
    COMMAND sh -c [[rm -rf "$1" && mkdir "$1" && exec "$0" -seed=1 -max_total_time=30 -timeout=5 -rss_limit_mb=2048 "$@"]]
            "${fuzzer}" "${scratch}" ${seeds})
  set_tests_properties(${arg_TEST} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
