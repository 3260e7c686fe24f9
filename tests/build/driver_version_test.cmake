# The driver's version follows the checkout at every build: the generated
# source takes a new revision, is left untouched (its time kept) while the
# revision stays, and holds the project version alone without git.
#   cmake -DSCRIPT=cmake/driver_version.cmake -DWORK=DIR -P driver_version_test.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(output ${WORK}/driver_version.cpp)
set(stub ${WORK}/git)

function(write_version revision)
  file(WRITE ${stub} "#!/bin/sh\necho ${revision}\n")
  file(CHMOD ${stub} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK} -DOUTPUT=${output} -DBASE=9.8.7
                          -DGIT=${stub} -P ${SCRIPT} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the version script failed for ${revision}")
  endif()
endfunction()

function(expect_version wanted)
  file(READ ${output} text)
  if(NOT text MATCHES "driver_version = \"${wanted}\";")
    message(FATAL_ERROR "wanted the version ${wanted}, the source holds:\n${text}")
  endif()
endfunction()

write_version(abc1234)
expect_version("9\\.8\\.7\\+abc1234")

# The same revision again: the file keeps its old time, so nothing rebuilds.
execute_process(COMMAND touch -d 2001-02-03 ${output})
write_version(abc1234)
file(TIMESTAMP ${output} kept "%Y")
if(NOT kept STREQUAL "2001")
  message(FATAL_ERROR "the source was rewritten for an unchanged revision")
endif()

# A new commit, or edits: the next build names them.
write_version(def5678-dirty)
expect_version("9\\.8\\.7\\+def5678-dirty")

# No git: the project version alone.
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK} -DOUTPUT=${output} -DBASE=9.8.7
                        -P ${SCRIPT})
expect_version("9\\.8\\.7")
message(STATUS "the driver's version follows the revision")
