# Builds each layering probe and checks that the upward includes fail for the
# one reason that matters (the header is out of the layer's sight) while the
# downward one builds. Run with -DBUILD_DIR=... -DPROBES=target:header,...
# -DALLOWED=target, the probes separated by commas.
string(REPLACE "," ";" PROBES "${PROBES}")
foreach(probe IN LISTS PROBES)
  string(REPLACE ":" ";" parts "${probe}")
  list(GET parts 0 target)
  list(GET parts 1 header)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0)
    message(FATAL_ERROR "${target} built: ${header} is within sight of a lower layer")
  endif()
  string(REPLACE "." "\\." header_pattern "${header}")
  if(NOT output MATCHES "${header_pattern}.*(No such file|not found)")
    message(FATAL_ERROR "${target} failed for another reason than ${header} being out of sight:\n${output}")
  endif()
  message(STATUS "${target}: ${header} is out of sight, as it should be")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${ALLOWED}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${ALLOWED} did not build:\n${output}")
endif()
