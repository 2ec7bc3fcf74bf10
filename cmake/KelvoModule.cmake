# Helpers that keep every module's CMakeLists short: sources are found by glob so that
# adding a file needs no edit here.

set(KELVO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)

# kelvo_library(NAME name [EXCLUDE subdir...] [PUBLIC lib...] [PRIVATE lib...])
# A library of every .cpp under the calling folder, less the EXCLUDE subfolders
# (which are modules of their own). Headers are included as <Module/...> from src/.
function(kelvo_library)
  cmake_parse_arguments(ARG "" "NAME" "EXCLUDE;PUBLIC;PRIVATE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${sub}/")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${ARG_NAME} PRIVATE ${KELVO_WARNINGS})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# kelvo_tests(NAME name [EXCLUDE subdir...] [SOURCES file...] [LIBS lib...])
# One GoogleTest binary of every .cpp under the calling folder, less the EXCLUDE subfolders
# (which hold tests of their own), each test registered with CTest.
function(kelvo_tests)
  cmake_parse_arguments(ARG "" "NAME" "EXCLUDE;SOURCES;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${sub}/")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${ARG_NAME} ${sources} ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE ${KELVO_WARNINGS})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KELVO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# kelvo_benchmark(NAME name SOURCES file... [LIBS lib...])
# A Google Benchmark binary named <name>-bench, run by ./kelvo bench.
function(kelvo_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${ARG_NAME}-bench ${ARG_SOURCES})
  set_target_properties(${ARG_NAME}-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_compile_options(${ARG_NAME}-bench PRIVATE ${KELVO_WARNINGS})
  target_link_libraries(${ARG_NAME}-bench PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
  add_dependencies(benchmarks ${ARG_NAME}-bench)
endfunction()
