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
set(CPACK_PACKAGE_DESCRIPTION "Reads vehicle licence plates from the lanes of a video recorder, decides
whether each vehicle is registered and allowed at this hour, opens the
lane's gate, keeps records with pictures, exports them to files and serial
ports and serves remote clients, a viewer and a watchdog. The installation
lies below /opt/lane-recognition with the recorder suite's libraries beside
its programs; systemd starts its services through the target
lane-recognition.target.")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Runtime;/;${CMAKE_BINARY_DIR};${PROJECT_NAME};Units;/;${CMAKE_BINARY_DIR};${PROJECT_NAME};PackageDocs;/")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(LPR_PACKAGE_MAINTAINER "Lane recognition team <lane-recognition@example.org>" CACHE STRING
    "The package's maintainer, as name <address>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LPR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# HTTP alarms load libcurl at run time; without it they are off. The window toolkit is linked by the
# view library alone, which is loaded only when dialogs are shown in real windows: dpkg-shlibdeps runs
# with its packages left out (package/shlibdeps.sh) and they are recommended instead.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcurl4, libwxgtk3.2-1 (>= 3.2.1+dfsg-2)")
set(LPR_SHLIBDEPS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/package/shlibdeps.sh)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/CPackProject.cmake.in ${CMAKE_BINARY_DIR}/package/CPackProject.cmake
               @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/package/CPackProject.cmake)
# CPack lists the debug package's files in its md5sums by their staging paths: they are listed again
# as dpkg wants them (relative to the root).
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package/DebugSums.cmake)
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
# The sandbox every service (and so every program the agent starts in its control group) allows: the
# installation folder and /var stay writable (settings and logs written back, stores), serial ports and
# networks stay reachable, and the programs make setgid folders for the group (no RestrictSUIDSGID=).
# The remote server holds a descriptor per client, and the hand-over daemon one per connection.
set(LPR_UNIT_COMMON "Group=${LPR_SHARED_GROUP}
NoNewPrivileges=yes
ProtectSystem=full
ProtectHome=yes
PrivateTmp=yes
ProtectKernelTunables=yes
ProtectKernelModules=yes
ProtectKernelLogs=yes
ProtectControlGroups=yes
ProtectHostname=yes
RestrictRealtime=yes
RestrictNamespaces=yes
LockPersonality=yes
SystemCallArchitectures=native
RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK
LimitNOFILE=65536
RuntimeDirectory=lpr
RuntimeDirectoryMode=2750
RuntimeDirectoryPreserve=yes
StateDirectory=lpr
StateDirectoryMode=2750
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
# The package's own documents: its copyright, its changelog (compressed as dpkg wants it) and the README
# the units name as their documentation.
set(LPR_PACKAGE_DOCS /usr/share/doc/${CPACK_PACKAGE_NAME})
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/doc/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/package/changelog RESULT_VARIABLE gzipped)
if(NOT gzipped EQUAL 0)
  message(FATAL_ERROR "cannot compress the package's changelog")
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/doc/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz
              ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${LPR_PACKAGE_DOCS} COMPONENT PackageDocs EXCLUDE_FROM_ALL)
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
