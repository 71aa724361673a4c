# Places each default setting of the installed tree ("defaults/...") where the programs read it,
# unless a file is there already: settings the programs wrote back survive a new installation. Makes
# the folders the programs write into.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(GLOB_RECURSE defaults RELATIVE "${root}/defaults" "${root}/defaults/*")
foreach(file ${defaults})
  if(NOT EXISTS "${root}/${file}")
    get_filename_component(folder "${root}/${file}" DIRECTORY)
    file(COPY "${root}/defaults/${file}" DESTINATION "${folder}")
    message(STATUS "Placed: ${root}/${file}")
  endif()
endforeach()
file(MAKE_DIRECTORY "${root}/RecogProcLog" "${root}/VyrLPR_DL/cl_cache")
