# The build identifier's generator: "unknown" outside a repository, the revision inside one, and
# the generated file left untouched when the identifier is unchanged.
set(generator ${CMAKE_CURRENT_LIST_DIR}/../../../cmake/BuildRevision.cmake)
set(work ${WORK_DIR}/build-revision-test)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/outside ${work}/repository)

function(generate source output)
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${source} -DOUTPUT=${output} -P ${generator}
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "The generator failed on ${source}")
    endif()
endfunction()

# GIT_CEILING_DIRECTORIES keeps git from finding a repository above the test's folders.
set(ENV{GIT_CEILING_DIRECTORIES} ${work})
generate(${work}/outside ${work}/outside.cpp)
file(READ ${work}/outside.cpp outside)
if(NOT outside MATCHES "return \"unknown\";")
    message(FATAL_ERROR "Outside a repository: ${outside}")
endif()

execute_process(COMMAND git init -q ${work}/repository)
file(WRITE ${work}/repository/a.txt "a\n")
execute_process(COMMAND git -C ${work}/repository add a.txt)
execute_process(COMMAND git -C ${work}/repository -c user.name=t -c user.email=t@t commit -q -m a)
execute_process(COMMAND git -C ${work}/repository rev-parse --short HEAD OUTPUT_VARIABLE head
    OUTPUT_STRIP_TRAILING_WHITESPACE)
generate(${work}/repository ${work}/inside.cpp)
file(READ ${work}/inside.cpp inside)
if(NOT inside MATCHES "return \"${head}\";")
    message(FATAL_ERROR "Inside a repository at ${head}: ${inside}")
endif()

execute_process(COMMAND touch -d "2000-01-01" ${work}/inside.cpp)
file(TIMESTAMP ${work}/inside.cpp stamped "%s")
generate(${work}/repository ${work}/inside.cpp)
file(TIMESTAMP ${work}/inside.cpp after "%s")
if(NOT after STREQUAL stamped)
    message(FATAL_ERROR "An unchanged identifier rewrote the file")
endif()
file(REMOVE_RECURSE ${work})
