# Small helpers shared by the subsystem folders.

# tsl_add_library(NAME <target> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A subsystem library with its public headers in ./include.
# Libraries are added lowest layer first (TSL_SUBDIRS in the top CMakeLists.txt); a library may
# only use Tessalune libraries that exist already, i.e. lie below it. Its include path is its own
# include folder plus those of the libraries it links, nothing else.
function(tsl_add_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  foreach(lib IN LISTS A_PUBLIC_LIBS A_PRIVATE_LIBS)
    if(lib MATCHES "^tsl_" AND NOT TARGET ${lib})
      message(FATAL_ERROR "${A_NAME} uses ${lib}, which does not lie below it")
    endif()
  endforeach()
  add_library(${A_NAME} STATIC ${A_SOURCES})
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${A_NAME} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
endfunction()

# tsl_add_gtest(NAME <exe> SOURCES ... LIBS ... [GUI] [TIMEOUT s])
# One GoogleTest executable; every TEST becomes its own ctest case.
function(tsl_add_gtest)
  cmake_parse_arguments(A "GUI" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # Instrumented builds run many times slower; the suites' own time limits stretch alike there
  # (tests/support/TimeLimit.h).
  if(TSL_SANITIZE OR TSL_TSAN)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 4")
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # tests/support: the scratch folder and the command-line runner every suite may use
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(${A_NAME} PRIVATE
    TSL_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    TSL_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    TSL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(env "TSL_TEST_DATA_DIR=${CMAKE_SOURCE_DIR}/tests/data;QT_QPA_PLATFORM=offscreen")
  gtest_discover_tests(${A_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${env}")
endfunction()

# tsl_add_bench(NAME <exe> SOURCES ... LIBS ...)
function(tsl_add_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} benchmark::benchmark)
  target_compile_definitions(${A_NAME} PRIVATE
    TSL_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    TSL_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    TSL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_property(GLOBAL APPEND PROPERTY TSL_BENCHES ${A_NAME})
endfunction()
