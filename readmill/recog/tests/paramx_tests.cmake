# Tests of the parameter exports and the parameter text writer, the recognition commands and the
# results of outside recognisers. The vehicle-detection process, the outside recogniser and the CGI
# program are played by paramx_peer, run as a real process.
add_executable(paramx_peer tests/paramx_peer.cpp)
target_include_directories(paramx_peer PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(paramx_peer PRIVATE readmill_contracts platform_kobj platform_imaging platform_base platform_proc
                      Threads::Threads)
set_target_properties(paramx_peer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

lpr_add_test(readmill_paramx_tests
  SOURCES tests/param_exports_test.cpp tests/paramx_process_test.cpp
  LIBS readmill_param_api readmill_api readmill_recog platform_com platform_imaging platform_proc)
add_dependencies(readmill_paramx_tests paramx_peer)
target_compile_definitions(readmill_paramx_tests PRIVATE PARAMX_PEER="$<TARGET_FILE:paramx_peer>")

# A host compiled as C that frees the library's text results through the shared string library.
add_executable(readmill_c_host tests/c_host.c)
set_target_properties(readmill_c_host PROPERTIES C_STANDARD 11 C_EXTENSIONS ON
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_include_directories(readmill_c_host PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(readmill_c_host PRIVATE platform_olestr ${CMAKE_DL_LIBS})
target_sources(readmill_paramx_tests PRIVATE tests/c_host_test.cpp)
add_dependencies(readmill_paramx_tests readmill_c_host)
target_compile_definitions(readmill_paramx_tests PRIVATE C_HOST_PROGRAM="$<TARGET_FILE:readmill_c_host>")
if(TARGET Readmill)
  add_dependencies(readmill_paramx_tests Readmill)
  target_compile_definitions(readmill_paramx_tests PRIVATE C_HOST_LIBRARY="$<TARGET_FILE:Readmill>")
endif()
