# Writes OUTPUT, a header naming the commit this build is made from, at every
# build; the file is rewritten only when its text changes, so a new commit
# recompiles the few files that include it and nothing else.
#
#   COMMIT    the commit to name instead of asking git (for a build outside a
#             checkout, from a source archive: -DTOLVANE_COMMIT=...)
#   SOURCE    the source tree
#   VERSION   the project's version
#
# The identity is VERSION+COMMIT: the commit's first 12 hex digits, with
# "-dirty" when tracked files differ from it, or "unknown" outside a checkout.
# It depends on nothing but the sources, so two builds of one commit carry the
# same bytes.
if(NOT COMMIT)
  set(COMMIT unknown)
  find_program(git git)
  if(git)
    execute_process(COMMAND ${git} -C ${SOURCE} rev-parse --short=12 HEAD
      OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND head)
      set(COMMIT ${head})
      # Untracked files (build folders, notes) do not count; no index lock is
      # taken, so a build never gets in the way of a git command.
      execute_process(COMMAND ${CMAKE_COMMAND} -E env GIT_OPTIONAL_LOCKS=0
        ${git} -C ${SOURCE} status --porcelain --untracked-files=no
        OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
      if(failed OR NOT changes STREQUAL "")
        string(APPEND COMMIT -dirty)
      endif()
    endif()
  endif()
endif()
set(text "// Written by cmake/build-identity.cmake at every build: do not edit.
#define TOLVANE_VERSION_TEXT \"${VERSION}\"
#define TOLVANE_COMMIT \"${COMMIT}\"
#define TOLVANE_BUILD_IDENTITY \"${VERSION}+${COMMIT}\"
")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
