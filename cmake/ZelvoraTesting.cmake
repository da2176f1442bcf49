include(GoogleTest)
find_package(GTest REQUIRED)

# zelvora_unit_test(<name> SOURCES ... [LIBS ...] [LABELS integration])
# One GoogleTest program per module; its cases are registered with CTest one by one.
function(zelvora_unit_test name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ovindra_core GTest::gtest GTest::gmock GTest::gtest_main ${arg_LIBS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(${name} PRIVATE ZELVORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZELVORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  zelvora_warnings(${name})
  # One label per suite ("integration" or "unit"): the discovered cases cannot carry a list.
  # Select one area with `ctest -R <Suite>`.
  if("integration" IN_LIST arg_LABELS)
    set(labels integration)
  else()
    set(labels unit)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    PROPERTIES LABELS "${labels}")
endfunction()
