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
    TEST_PREFIX "${name}.")
endfunction()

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

# lpr_add_resource(<target> TYPE <type> ID <id> FILE <file>): links the bytes of <file> into <target>
# as its module resource (<type>, <id>), found at run time with platform::FindModuleResource. Give it
# the program or shared library itself (a static library's registration object could be dropped).
function(lpr_add_resource target)
  cmake_parse_arguments(R "" "TYPE;ID;FILE" "" ${ARGN})
  get_filename_component(file "${R_FILE}" ABSOLUTE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  if(size EQUAL 0)
    set(bytes "0")
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  endif()
  string(MAKE_C_IDENTIFIER "${target}_${R_TYPE}_${R_ID}" name)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/lpr_resources/${name}.cpp")
  file(CONFIGURE OUTPUT "${out}" CONTENT "// Generated from ${file}: module resource (\"${R_TYPE}\", ${R_ID}).
#include \"platform/base/resources.h\"
namespace {
const unsigned char kBytes[] = {${bytes}};
[[maybe_unused]] const bool kRegistered = platform::RegisterResource(\"${R_TYPE}\", ${R_ID}, kBytes, ${size});
}  // namespace
")
  target_sources(${target} PRIVATE "${out}")
  target_link_libraries(${target} PRIVATE platform_base)
endfunction()
