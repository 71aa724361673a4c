# Tests of the parameter exports and the parameter text writer, the recognition commands and the
# results of outside recognisers. The vehicle-detection process, the outside recogniser and the CGI
# program are small programs run as real processes.
lpr_add_test(readmill_paramx_tests
  SOURCES tests/param_exports_test.cpp
  LIBS readmill_param_api readmill_recog platform_com platform_imaging platform_proc)
