set(OMBREL_FUZZ_SECONDS 10 CACHE STRING "How long each fuzz target runs in ctest")

# ombrel_test_build(<target>): test programs compile their GoogleTest header once (a precompiled
# header) and, in the optimised builds, at -Og: the code under test keeps the build's own level,
# and the tests' bodies take most of the build's time at -O3 without running faster for it.
# (-O1 makes GCC 12 report false -Warray-bounds in std::string concatenation; -Og does not.)
function(ombrel_test_build target)
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <functional> <map> <memory>
                            <string> <string_view> <vector>)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -Og)
  endif()
endfunction()

# ombrel_library(<target> [DEPS <targets>...] [LIBS <libs>...] [SUBDIRS <dirs>...])
# One library per directory: every .cpp of the directory except tests, fuzz targets,
# benchmarks, test-only code and the other platform's files. <x>_test.cpp files form
# <target>_tests; <x>_testutil.cpp files are built into it and into each fuzz target;
# <x>_testmain.cpp files are test programs of their own, built by the directory. SUBDIRS are
# folders of the same library (code that calls into the directory and is called from it).
function(ombrel_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS;TEST_DEPS;SUBDIRS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir IN LISTS ARG_SUBDIRS)
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  endforeach()
  file(GLOB all_sources CONFIGURE_DEPENDS ${globs})
  set(sources "")
  set(tests "")
  set(fuzzers "")
  set(testutils "")
  foreach(src IN LISTS all_sources)
    get_filename_component(name ${src} NAME_WE)
    if(WIN32 AND name MATCHES "_posix(_test)?$")
    elseif(NOT WIN32 AND name MATCHES "_windows(_test)?$")
    elseif(name MATCHES "_test$")
      list(APPEND tests ${src})
    elseif(name MATCHES "_fuzz$")
      list(APPEND fuzzers ${src})
    elseif(name MATCHES "_testutil$")
      list(APPEND testutils ${src})
    elseif(name MATCHES "_(bench|main|testmain)$")
    else()
      list(APPEND sources ${src})
    endif()
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} ${ARG_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_LIBS})
  endif()
  if(tests)
    add_executable(${target}_tests ${tests} ${testutils})
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest_main)
    ombrel_test_build(${target}_tests)
    if(WIN32)
      target_link_options(${target}_tests PRIVATE -static)
    else()
      gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 600
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        PROPERTIES ENVIRONMENT "OMBREL_TEST_HELPER=$<TARGET_FILE:ombrel_testhelper>")
    endif()
  endif()
  # Fuzz targets (LLVMFuzzerTestOneInput) run for a bounded time in ctest through our own
  # mutation driver. Seeds: a folder named like the target under fuzz_corpus/, if present.
  if(NOT WIN32)
    foreach(src IN LISTS fuzzers)
      get_filename_component(name ${src} NAME_WE)
      add_executable(${name} ${src} ${testutils} ${PROJECT_SOURCE_DIR}/tests/fuzz/driver.cpp)
      target_link_libraries(${name} PRIVATE ${target})
      add_test(NAME fuzz.${name}
        COMMAND ${name} -max_total_time=${OMBREL_FUZZ_SECONDS}
                ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/${name})
    endforeach()
  endif()
endfunction()
