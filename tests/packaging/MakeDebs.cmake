# cmake -D CPACK=... -D CONFIG=.../CPackConfig.cmake -D OUT=DIR -P MakeDebs.cmake
# Makes the Debian packages of a build in OUT, replacing what an earlier run left;
# gzip, quicker than the release packages' xz, as only the contents matter here.
file(REMOVE_RECURSE ${OUT})
get_filename_component(build_dir ${CONFIG} DIRECTORY)
execute_process(COMMAND ${CPACK} -G DEB --config ${CONFIG} -B ${OUT} -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip
  WORKING_DIRECTORY ${build_dir} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed (${result})")
endif()
