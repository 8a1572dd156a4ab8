# cmake/build-identity.cmake, run as a build runs it: in this checkout, in a
# folder that is no checkout, and with the commit given; the header is
# rewritten only when its text changes, so a rebuild of one commit compiles
# nothing again.  -DSCRIPT=... -DSOURCE=... -DWORK=...
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/no-checkout)
set(header ${WORK}/build_identity.h)

# The identity the script writes from `source` (with `commit` given, if not
# empty) must match `pattern`.
# The folder that is no checkout lies in the build folder, inside this one:
# git is told to look no further up than WORK.
function(expect source commit pattern)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env GIT_CEILING_DIRECTORIES=${WORK}
    ${CMAKE_COMMAND} -DSOURCE=${source} -DVERSION=4.5.6
    -DCOMMIT=${commit} -DOUTPUT=${header} -P ${SCRIPT} COMMAND_ERROR_IS_FATAL ANY)
  file(STRINGS ${header} line REGEX "TOLVANE_BUILD_IDENTITY")
  string(REGEX REPLACE ".*\"(.*)\"" "\\1" said "${line}")
  if(NOT said MATCHES "${pattern}")
    message(FATAL_ERROR "from ${source} (commit '${commit}'): '${said}', not ${pattern}")
  endif()
endfunction()

expect(${WORK}/no-checkout "" "^4\\.5\\.6\\+unknown$")
expect(${WORK}/no-checkout 0123456789ab "^4\\.5\\.6\\+0123456789ab$")
execute_process(COMMAND git -C ${SOURCE} rev-parse --short=12 HEAD
  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE no_git ERROR_QUIET)
if(no_git)
  message(STATUS "not a git checkout: the commit is not checked")
  return()
endif()
# In the checkout, the commit's first 12 digits.
expect(${SOURCE} "" "^4\\.5\\.6\\+${head}(-dirty)?$")

# The same identity again leaves the file as it was.
file(TIMESTAMP ${header} before "%s")
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
expect(${SOURCE} "" "^4\\.5\\.6\\+${head}(-dirty)?$")
file(TIMESTAMP ${header} after "%s")
if(NOT before STREQUAL after)
  message(FATAL_ERROR "the header was rewritten with the same identity")
endif()
