# The installed tree and its Debian package. `cmake --install <build> [--prefix P]` lays the tree out
# below P (default /opt/lane-recognition) and places the default settings that are not there yet;
# `cpack -G DEB` in the build folder packs the same tree, with the default settings kept apart in
# "defaults" and placed by the package's configure step, so that an upgrade never overwrites settings
# the programs wrote back. Dependencies come from the binaries; debug information goes into its own
# package.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/lane-recognition CACHE PATH "Installation folder" FORCE)
endif()

# A plain installation places the settings at once; the package does it when it is configured.
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/package/PlaceSettings.cmake COMPONENT Settings)

set(CPACK_PACKAGE_NAME lane-recognition)
set(CPACK_PACKAGE_VENDOR "Lane recognition team")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Licence-plate recognition for the lanes of a video recorder")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/lane-recognition)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Runtime;/;${CMAKE_BINARY_DIR};${PROJECT_NAME};Units;/")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Lane recognition team <lane-recognition@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# HTTP alarms load libcurl at run time; without it they are off.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libcurl4)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(LPR_PACKAGE_ROOT ${CPACK_PACKAGING_INSTALL_PREFIX})

# The services that systemd starts at boot, one unit each, and the target that holds them. Only the
# package carries them (a plain `cmake --install` never writes into the system's unit folder). Each
# service runs with the installation's group, so the runtime root (/run/lpr) and the state root
# (/var/lib/lpr) that systemd makes for it are shared as the accounts rule wants; its error lines go
# to the journal at their priority.
set(LPR_SHARED_GROUP lpr CACHE STRING "The group that shares an installation's all-users objects")
set(LPR_SERVICE_UNITS VyrStartupAgent.service ZnServerDaemon.service Lanekeeper.service)
if(TARGET Snapdesk)
  list(APPEND LPR_SERVICE_UNITS Snapdesk.service)
endif()
list(JOIN LPR_SERVICE_UNITS " " LPR_SERVICE_UNIT_LIST)
set(LPR_UNIT_COMMON "Group=${LPR_SHARED_GROUP}
RuntimeDirectory=lpr
RuntimeDirectoryMode=3770
RuntimeDirectoryPreserve=yes
StateDirectory=lpr
StateDirectoryMode=2770
KillMode=control-group
KillSignal=SIGTERM
StandardOutput=journal
StandardError=journal
SyslogLevelPrefix=yes")
set(LPR_UNIT_FOLDER ${CMAKE_BINARY_DIR}/package/systemd)
foreach(unit ${LPR_SERVICE_UNITS} lane-recognition.target)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/package/systemd/${unit}.in ${LPR_UNIT_FOLDER}/${unit} @ONLY)
  install(FILES ${LPR_UNIT_FOLDER}/${unit} DESTINATION /lib/systemd/system COMPONENT Units EXCLUDE_FROM_ALL)
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/postinst.in ${CMAKE_BINARY_DIR}/package/postinst @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/prerm.in ${CMAKE_BINARY_DIR}/package/prerm @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/postrm.in ${CMAKE_BINARY_DIR}/package/postrm @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package/postinst ${CMAKE_BINARY_DIR}/package/prerm
                                       ${CMAKE_BINARY_DIR}/package/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(BUILD_TESTING)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/package/tests ${CMAKE_BINARY_DIR}/package/tests)
endif()
