# Tests of the backup log, picture backup, registered vehicles, their file and exports. Included from
# the stores' CMakeLists.txt, so paths are relative to lanekeeper/stores.
lpr_add_test(lanekeeper_stores2_tests
  SOURCES
    tests/BKRecogLogTest.cpp
    tests/RecogCBDataBackupTest.cpp
    tests/RegDBAccessTest.cpp
    tests/RegInfoAccessTest.cpp
    tests/RegInfoBinaryFileTest.cpp
  LIBS lanekeeper_stores SQLite::SQLite3 platform_imaging
)
