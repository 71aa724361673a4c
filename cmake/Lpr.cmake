# Small helpers shared by every folder's CMakeLists.

# lpr_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per module, registered with CTest. Every test gets its own sandbox root
# (LPR_SANDBOX_ROOT) below the build tree, so named objects, pipes and the registry never collide
# between tests that run in parallel.
function(lpr_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} lpr_test_main GTest::gtest Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "LPR_SANDBOX_ROOT=${CMAKE_BINARY_DIR}/sandbox/${name}"
               FIXTURES_REQUIRED lpr_tree
    TEST_PREFIX "${name}.")
endfunction()

# Every test runs between a stamp and a check of the source and build trees: a test that writes
# outside its sandbox root (other than CTest's records) fails the run (cmake/TreeCheck.cmake).
if(BUILD_TESTING)
  foreach(mode stamp check)
    add_test(NAME lpr_tree_${mode} COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DBUILD=${CMAKE_BINARY_DIR}
             -DSOURCE=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/TreeCheck.cmake)
  endforeach()
  set_tests_properties(lpr_tree_stamp PROPERTIES FIXTURES_SETUP lpr_tree)
  set_tests_properties(lpr_tree_check PROPERTIES FIXTURES_CLEANUP lpr_tree)
endif()

# lpr_hidden_library(<name> <SHARED|STATIC|OBJECT> ...): a deliverable library that exports only what
# it marks with visibility("default"). A shared one also keeps every symbol of the static libraries
# it links hidden, so two deliverables' copies of our own code can never meet at load time.
function(lpr_hidden_library name kind)
  add_library(${name} ${kind} ${ARGN})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(kind STREQUAL "SHARED")
    target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
  endif()
endfunction()
