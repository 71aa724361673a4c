# Tests of the recognition process, its frame intake and worker supervision, and the exported LPR
# functions. The process tests run the OCR worker program (with its test engine) as a real child.
lpr_add_test(readmill_api_tests
  SOURCES tests/recog_proc_test.cpp tests/api_process_test.cpp
  LIBS readmill_api readmill_recog platform_imaging platform_proc)

function(readmill_api_tests_use_worker)
  if(TARGET NeuroreadFake)
    add_dependencies(readmill_api_tests NeuroreadFake)
    target_compile_definitions(readmill_api_tests PRIVATE API_TEST_WORKER="$<TARGET_FILE:NeuroreadFake>")
  endif()
endfunction()
# The worker's folder is configured after this one.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL readmill_api_tests_use_worker)
