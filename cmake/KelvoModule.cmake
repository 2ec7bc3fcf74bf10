# Helpers that keep every module's CMakeLists short: sources are found by glob so that
# adding a file needs no edit here.

set(KELVO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)

# Headers that most test files parse again, precompiled once per test binary: the standard
# library's and GoogleTest's, then each heavy library's that the binary names with PRECOMPILE.
set(KELVO_PCH_STD <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib>
  <cstring> <deque> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span>
  <sstream> <string> <string_view> <thread> <unordered_map> <unordered_set> <utility> <variant>
  <vector>)
set(KELVO_PCH_ASIO <asio/awaitable.hpp> <asio/co_spawn.hpp> <asio/detached.hpp> <asio/io_context.hpp>
  <asio/ip/udp.hpp> <asio/redirect_error.hpp> <asio/steady_timer.hpp> <asio/strand.hpp>
  <asio/use_awaitable.hpp> <asio/use_future.hpp>)
set(KELVO_PCH_PROTOBUF <google/protobuf/arena.h> <google/protobuf/extension_set.h>
  <google/protobuf/generated_message_bases.h> <google/protobuf/io/coded_stream.h>
  <google/protobuf/message.h>)
# The session protocol's generated messages: over a megabyte of header in every file that names one.
set(KELVO_PCH_MESSAGES <kelvo.pb.h> <terminal_state_v2.pb.h>)
set(KELVO_PCH_QT_GUI <QColor> <QFont> <QImage> <QObject> <QPainter> <QPainterPath> <QPointer> <QRawFont>
  <QRegion> <QString> <QThreadPool> <QTimer> <QWindow>)
set(KELVO_PCH_QT_WIDGETS ${KELVO_PCH_QT_GUI} <QApplication> <QLabel> <QPushButton> <QScrollBar> <QWidget>)
set(KELVO_PCH_QT_FORMS ${KELVO_PCH_QT_WIDGETS} <QDialog> <QFrame> <QHBoxLayout> <QLineEdit> <QMenu> <QScrollArea>
  <QVBoxLayout>)
set(KELVO_PCH_TESTS <gtest/gtest.h>)

# GCC 12 drops the `#pragma GCC diagnostic` of a precompiled header (GCC 13 keeps it), so the
# false positives libstdc++ silences in its own string code come back in every file using one.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(KELVO_PCH_WARNINGS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()

# kelvo_test_code(target): the warnings, and a shorter build for test-side code: lighter
# optimisation and line tables (enough for a backtrace) instead of full debug information.
# The code under test keeps the build type's flags.
set(KELVO_TEST_CODE_OPTIONS -O1 -g1)
function(kelvo_test_code target)
  target_compile_options(${target} PRIVATE ${KELVO_WARNINGS} ${KELVO_TEST_CODE_OPTIONS})
endfunction()

# A module's files parse the same heavy headers (Qt, Asio, protobuf, GoogleTest, the engine's
# own) and compile the same templates from them, most of each file's build: the UNITY libraries
# and test binaries compile in batches of eight files, one translation unit each, which builds
# them in less than half the time. In a batch GCC inlines less of its own accord, so what the
# engine's hot loops must inline says so. Off, each file compiles alone.
option(KELVO_UNITY_BUILD "Compile the UNITY libraries and test binaries in batches of files" ON)
# A batch includes its files, so GCC reads their lambdas and file-local types as a header's and
# warns (-Wsubobject-linkage) where a template keeps one; compiled alone, no file warns.
function(kelvo_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${KELVO_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 8)
  if(KELVO_UNITY_BUILD)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# kelvo_precompile(target PRIVATE header... | REUSE_FROM other)
# With -fpch-preprocess, the compiler cache's preprocessing of a miss names the precompiled
# header instead of reading its headers again.
function(kelvo_precompile target)
  target_precompile_headers(${target} ${ARGN})
  if(NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
    target_compile_options(${target} PRIVATE ${KELVO_PCH_WARNINGS} $<$<CXX_COMPILER_ID:GNU>:-fpch-preprocess>)
  endif()
endfunction()

# kelvo_library(NAME name [UNITY] [EXCLUDE subdir...] [PUBLIC lib...] [PRIVATE lib...] [PRECOMPILE header...])
# A library of every .cpp under the calling folder, less the EXCLUDE subfolders
# (which are modules of their own). Headers are included as <Module/...> from src/.
# PRECOMPILE headers are precompiled once for the library, with the standard ones. Loading a
# precompiled header costs seconds of its own, so it pays only where nearly every file parses
# those headers (the widget libraries), not for the engine, the GL path or the Asio libraries,
# where many files are small.
function(kelvo_library)
  cmake_parse_arguments(ARG "UNITY" "NAME" "EXCLUDE;PUBLIC;PRIVATE;PRECOMPILE" ${ARGN})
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
  if(ARG_PRECOMPILE)
    kelvo_precompile(${ARG_NAME} PRIVATE ${KELVO_PCH_STD} ${ARG_PRECOMPILE})
  endif()
  if(ARG_UNITY)
    kelvo_unity(${ARG_NAME})
  endif()
endfunction()

# kelvo_tests(NAME name [UNITY] [EXCLUDE subdir...] [SOURCES file...] [LIBS lib...]
#             [PRECOMPILE header... | PRECOMPILED_WITH target])
# One GoogleTest binary of every .cpp under the calling folder, less the EXCLUDE subfolders
# (which hold tests of their own), each test registered with CTest. PRECOMPILED_WITH shares
# another test binary's precompiled headers, which only holds where both compile alike.
function(kelvo_tests)
  cmake_parse_arguments(ARG "UNITY" "NAME;PRECOMPILED_WITH" "EXCLUDE;SOURCES;LIBS;PRECOMPILE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${sub}/")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${ARG_NAME} ${sources} ${ARG_SOURCES})
  kelvo_test_code(${ARG_NAME})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  if(ARG_PRECOMPILED_WITH)
    kelvo_precompile(${ARG_NAME} REUSE_FROM ${ARG_PRECOMPILED_WITH})
  else()
    kelvo_precompile(${ARG_NAME} PRIVATE ${KELVO_PCH_STD} ${KELVO_PCH_TESTS} ${ARG_PRECOMPILE})
  endif()
  if(ARG_UNITY)
    kelvo_unity(${ARG_NAME})
  endif()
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
