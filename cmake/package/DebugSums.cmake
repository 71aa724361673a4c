# Run by cpack after it has built the packages: the debug package's md5sums list its files by their
# staging paths. Its control member is made again with the paths relative to the package's root, as
# dpkg wants them (every listed file must be one the package holds), and its documents' folder becomes
# a link to the main package's (copyright and changelog), on which it depends.
foreach(package ${CPACK_PACKAGE_FILES})
  if(NOT package MATCHES "\\.ddeb$")
    continue()
  endif()
  set(work "${package}.control")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}/control")
  execute_process(
    COMMAND sh -c [[
      set -e
      package=$1
      cd "$2"
      member=$(ar t "$package" | grep '^control\.tar')
      ar x "$package" "$member"
      tar -xf "$member" -C control
      sed -E 's#^([0-9a-f]{32})  .*-dbgsym/#\1  #' control/md5sums >md5sums
      dpkg-deb --fsys-tarfile "$package" | tar -t | sed -n 's#^\./##; /[^/]$/p' | LC_ALL=C sort >files
      cut -c35- md5sums | LC_ALL=C sort >listed
      cmp -s files listed || { echo "the debug package's files and sums differ" >&2; exit 1; }
      mv md5sums control/md5sums
      case "$member" in
        *.xz) compress=-J ;;
        *.gz) compress=-z ;;
        *.zst) compress=--zstd ;;
        *) compress= ;;
      esac
      rm "$member"
      tar -C control --owner=0 --group=0 --numeric-owner --sort=name $compress -cf "$member" .
      ar rD "$package" "$member"
      name=$(basename "$package" | cut -d_ -f1)
      data=$(ar t "$package" | grep '^data\.tar')
      ar x "$package" "$data"
      case "$data" in
        *.xz) xz -d "$data" ;;
        *.gz) gzip -d "$data" ;;
        *.zst) zstd -q -d --rm "$data" ;;
      esac
      mkdir -p stage/usr/share/doc
      ln -s "${name%-dbgsym}" "stage/usr/share/doc/$name"
      tar -C stage --owner=0 --group=0 --numeric-owner --no-recursion -rf data.tar \
        ./usr/share/ ./usr/share/doc/ "./usr/share/doc/$name"
      case "$data" in
        *.xz) xz -T2 -6 data.tar ;;
        *.gz) gzip -9n data.tar ;;
        *.zst) zstd -q --rm data.tar ;;
      esac
      ar rD "$package" "$data"
    ]] sh "${package}" "${work}"
    RESULT_VARIABLE result)
  file(REMOVE_RECURSE "${work}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot list the sums of ${package} again")
  endif()
endforeach()
