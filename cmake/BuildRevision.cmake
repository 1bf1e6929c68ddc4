# Writes OUTPUT, a source file that defines the build identifier: `git describe` of the source
# tree at SOURCE_DIR, or "unknown" outside a repository. The file is rewritten only when the
# identifier changes, so a commit recompiles this one file and relinks.
execute_process(
    COMMAND git -C "${SOURCE_DIR}" describe --always --dirty
    OUTPUT_VARIABLE revision
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR revision STREQUAL "")
    set(revision "unknown")
endif()
set(content "#include \"BuildRevision.h\"\n\nconst char* buildRevision() { return \"${revision}\"; }\n")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" existing)
endif()
if(NOT existing STREQUAL content)
    file(WRITE "${OUTPUT}" "${content}")
endif()
