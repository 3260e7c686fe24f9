# Writes the driver's version into a C++ source, run at every build (and once
# when configuring): the project version and, in a git checkout, the revision
# `git describe --always --dirty` names. The file is rewritten only when its
# text changes, so a build without a new revision rebuilds nothing.
#   cmake -DSOURCE_DIR=... -DOUTPUT=.../driver_version.cpp -DBASE=0.2.0
#         [-DGIT=/usr/bin/git] -P driver_version.cmake
set(version "${BASE}")
if(GIT)
  execute_process(COMMAND ${GIT} describe --always --dirty
                  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE result
                  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(result EQUAL 0 AND NOT revision STREQUAL "")
    string(APPEND version "+${revision}")
  endif()
endif()
set(text "// Written by cmake/driver_version.cmake at build time; not to be edited.
namespace kartpilot {
extern const char* const driver_version;
const char* const driver_version = \"${version}\";
}  // namespace kartpilot
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
