# Small helpers shared by every folder's CMakeLists.

# lpr_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per module, registered with CTest. Every test gets its own sandbox root
# (LPR_SANDBOX_ROOT) below the build tree, so named objects, pipes and the registry never collide
# between tests that run in parallel.
# NO_DISCOVERY leaves the registration to the caller (lpr_add_view_test).
function(lpr_add_test name)
  cmake_parse_arguments(T "NO_DISCOVERY" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} lpr_test_main GTest::gtest Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(T_NO_DISCOVERY)
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "LPR_SANDBOX_ROOT=${CMAKE_BINARY_DIR}/sandbox/${name}"
               FIXTURES_REQUIRED lpr_tree
    TEST_PREFIX "${name}.")
endfunction()

# lpr_add_view_test(<name> SOURCES <files...> LIBS <targets...> [ONE_TEXT_SIZE])
# A test of dialogs in real windows: as lpr_add_test, but the program (its listing included) runs
# on a virtual display of its own (on_own_display.sh: the server picks a number nobody listens on, so
# that parallel runs never share one or fail on another's) under a window manager (openbox), as on a
# desktop, and the view library is built first. Without Xvfb, xauth, openbox or the view nothing is registered.
# Every test runs at the desktop's usual text size (GDK_DPI_SCALE unset, whatever the caller's
# desktop has) and again at the larger ones (GDK_DPI_SCALE 1.25 and 1.5: larger texts, taller list
# headers and title bars), each size in a sandbox of its own, as "<name>_text_1_25." and so on; each
# run is told the size it is meant to run at (--desktop-text-scale) and fails at once when the desktop
# does not have it (platform/testing/test_main.cpp). With ONE_TEXT_SIZE the tests run at the usual
# size only: for tests whose checks do not depend on the size.
# Each property is handed to gtest_discover_tests as one value: a value that is a list would come
# apart there, its later items turning into properties of their own.
function(lpr_add_view_test name)
  cmake_parse_arguments(V "ONE_TEXT_SIZE" "" "" ${ARGN})
  find_program(LPR_XVFB Xvfb)
  find_program(LPR_XAUTH xauth)
  find_program(LPR_OPENBOX openbox)
  if(NOT LPR_XVFB OR NOT LPR_XAUTH OR NOT LPR_OPENBOX OR NOT TARGET platform_uiview)
    return()
  endif()
  # A new target takes this variable as its launcher. The display has no GL extension: nothing here
  # draws with GL, and where the server has it, the server and every toolkit client load the GL
  # driver at their start, which moves its thread onto each processor of the machine in turn to learn
  # its caches. Behind busy processors that took a start past its minute (the server's display number
  # not told in 60 s; one move waited 18 s beside runs pinned to the other processors).
  set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/platform/testing/on_own_display.sh;${LPR_XVFB};-extension;GLX;-screen;0;1920x1080x24;--;${PROJECT_SOURCE_DIR}/platform/testing/with_window_manager.sh")
  lpr_add_test(${name} ${V_UNPARSED_ARGUMENTS} NO_DISCOVERY)
  add_dependencies(${name} platform_uiview)
  set(scales 1)
  if(NOT V_ONE_TEXT_SIZE)
    list(APPEND scales 1.25 1.5)
  endif()
  foreach(scale IN LISTS scales)
    if(scale STREQUAL "1")
      set(prefix ${name})
      set(size "GDK_DPI_SCALE=unset:")
    else()
      string(REPLACE "." "_" tag "${scale}")
      set(prefix ${name}_text_${tag})
      set(size "GDK_DPI_SCALE=set:${scale}")
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      EXTRA_ARGS --desktop-text-scale=${scale}
      PROPERTIES ENVIRONMENT "LPR_SANDBOX_ROOT=${CMAKE_BINARY_DIR}/sandbox/${prefix}"
                 ENVIRONMENT_MODIFICATION "${size}"
                 FIXTURES_REQUIRED lpr_tree
      TEST_PREFIX "${prefix}.")
  endforeach()
endfunction()

# Hardened as Debian builds its packages: checked string and memory functions where the compiler can
# see the buffer sizes (an optimised build), and every relocation resolved and made read-only before
# the program runs.
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro -Wl,-z,now)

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

# The project version as the tools print it (--version): "lpr_version.h" from the lpr_version target.
configure_file(${CMAKE_CURRENT_LIST_DIR}/lpr_version.h.in ${CMAKE_BINARY_DIR}/generated/lpr_version.h @ONLY)
add_library(lpr_version INTERFACE)
target_include_directories(lpr_version INTERFACE ${CMAKE_BINARY_DIR}/generated)

# The installed tree is one self-contained folder: the host folder (the install prefix) holds the host
# program with the recognition library and its neighbours, the worker sits in "VyrLPR_DL" below it with
# its own libraries, the data tools in "tools". Every program and library finds its neighbours through
# $ORIGIN, so a tree (or the demonstration's installation) works wherever it is copied or moved.
set(LPR_WORKER_FOLDER VyrLPR_DL)
set(LPR_TOOLS_FOLDER tools)

# lpr_deliverable(<target> [FOLDER <folder below the host folder>] [NEIGHBOURS <folders below the host
# folder>...] [NO_INSTALL]): run path $ORIGIN (plus each neighbour folder, relative to FOLDER), in the
# build tree too, and installation into FOLDER (default: the host folder itself).
function(lpr_deliverable target)
  cmake_parse_arguments(D "NO_INSTALL" "FOLDER" "NEIGHBOURS" ${ARGN})
  set(rpath "$ORIGIN")
  foreach(neighbour ${D_NEIGHBOURS})
    file(RELATIVE_PATH rel "/host/${D_FOLDER}" "/host/${neighbour}")
    list(APPEND rpath "$ORIGIN/${rel}")
  endforeach()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}" BUILD_WITH_INSTALL_RPATH ON)
  if(NOT D_NO_INSTALL)
    set(dest .)
    if(D_FOLDER)
      set(dest ${D_FOLDER})
    endif()
    install(TARGETS ${target} RUNTIME DESTINATION ${dest} COMPONENT Runtime
                              LIBRARY DESTINATION ${dest} COMPONENT Runtime)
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
  # Each resource compiles on its own: several in one target would share their file-scope names.
  set_source_files_properties("${out}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_libraries(${target} PRIVATE platform_base)
endfunction()
