# Tests of the recognition process, its frame intake and worker supervision, and the exported LPR
# functions. The process tests run the OCR worker program (with its test engine) as a real child, and
# a small host program that loads the shared library by path.
add_executable(readmill_lpr_host tests/lpr_host.cpp)
target_include_directories(readmill_lpr_host PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(readmill_lpr_host PRIVATE Threads::Threads platform_proc)
set_target_properties(readmill_lpr_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

lpr_add_test(readmill_api_tests
  SOURCES tests/recog_proc_test.cpp tests/api_process_test.cpp
  LIBS readmill_api readmill_recog platform_imaging platform_proc)
add_dependencies(readmill_api_tests readmill_lpr_host)
target_compile_definitions(readmill_api_tests PRIVATE API_TEST_HOST="$<TARGET_FILE:readmill_lpr_host>")
if(TARGET Readmill)
  add_dependencies(readmill_api_tests Readmill)
  target_compile_definitions(readmill_api_tests PRIVATE API_TEST_LIBRARY="$<TARGET_FILE:Readmill>")
endif()

function(readmill_api_tests_use_worker)
  if(TARGET NeuroreadFake)
    add_dependencies(readmill_api_tests NeuroreadFake)
    target_compile_definitions(readmill_api_tests PRIVATE API_TEST_WORKER="$<TARGET_FILE:NeuroreadFake>")
  endif()
endfunction()
# The worker's folder is configured after this one.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL readmill_api_tests_use_worker)

# Worker restarts against the real OCR worker with the deep-learning engine library on generated
# models, laid out as an installation (the worker and its libraries are built beside Readmill).
lpr_add_test(readmill_worker_restart_tests
  SOURCES tests/worker_restart_test.cpp tests/damaged_model_test.cpp
  LIBS readmill_api readmill_param_api readmill_recog platform_imaging platform_proc lpr_installation
       lpr_picturemaker)
add_dependencies(readmill_worker_restart_tests Readmill Neuroread Inferplate Netcloak)
target_compile_definitions(readmill_worker_restart_tests PRIVATE
  WORKER_RESTART_BUILT_FOLDER="$<TARGET_FILE_DIR:Readmill>")
