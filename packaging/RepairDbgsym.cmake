# Run by CPack after it has built the packages. CPack's -dbgsym package lists
# its files in md5sums under their staging paths and has no documentation;
# this rebuilds it with its own md5sums and, as Debian's debug packages have
# them, plain file modes and its documentation directory linked to that of
# the package it belongs to.
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT file MATCHES "-dbgsym_[^/]*\\.ddeb$")
    continue()
  endif()
  get_filename_component(dir ${file} DIRECTORY)
  set(tree ${dir}/dbgsym-repair)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${file} ${tree} COMMAND_ERROR_IS_FATAL ANY)

  file(GLOB_RECURSE debug_files RELATIVE ${tree} ${tree}/usr/*)
  list(SORT debug_files)
  set(sums "")
  foreach(debug_file IN LISTS debug_files)
    # Debug files are data, not programs.
    file(CHMOD ${tree}/${debug_file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 ${tree}/${debug_file} md5)
    string(APPEND sums "${md5}  ${debug_file}\n")
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${sums}")

  file(MAKE_DIRECTORY ${tree}/usr/share/doc)
  file(CREATE_LINK ${CPACK_PACKAGE_NAME} ${tree}/usr/share/doc/${CPACK_PACKAGE_NAME}-dbgsym
       SYMBOLIC)

  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${tree} ${file}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
