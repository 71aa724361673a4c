# Run by CTest around the whole test run. MODE=stamp marks the moment before the first test; MODE=check
# lists every file and folder of the source tree and of the build tree changed since then, leaving out
# the tests' sandbox root (<build>/sandbox, where the stamp lives), CTest's own records
# (<build>/Testing) and the lists of installed files that an installation (cmake --install, cpack)
# writes into the build folder (install_manifest*.txt, with the build folder's own time), and fails
# when there is one: tests write nowhere else.
cmake_minimum_required(VERSION 3.25)
set(stamp_file "${BUILD}/sandbox/.tree_stamp")
if(MODE STREQUAL "stamp")
  file(MAKE_DIRECTORY "${BUILD}/sandbox")
  file(TOUCH "${stamp_file}")
  return()
endif()
if(NOT EXISTS "${stamp_file}")
  message(FATAL_ERROR "no stamp: the check runs only after lpr_tree_stamp")
endif()
set(roots "${SOURCE}")
string(FIND "${BUILD}/" "${SOURCE}/" inside)
if(NOT inside EQUAL 0)
  list(APPEND roots "${BUILD}")
endif()
execute_process(
  COMMAND find ${roots}
          -path "${BUILD}/sandbox" -prune -o -path "${BUILD}/Testing" -prune -o -path "${SOURCE}/.git" -prune
          -o -path "${BUILD}/install_manifest*.txt" -prune -o -newer "${stamp_file}" ! -path "${BUILD}" -print
  OUTPUT_VARIABLE changed
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot list the trees")
endif()
if(NOT changed STREQUAL "")
  message(FATAL_ERROR "tests wrote outside their sandbox:\n${changed}")
endif()
message(STATUS "nothing written outside the sandbox")
