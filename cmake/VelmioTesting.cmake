find_package(GTest REQUIRED)
include(GoogleTest)

# Every test's change to its environment. OpenBLAS starts a pool of threads as it loads, before any
# test code runs; the project has it compute on the calling thread (runtime/Blas.cpp), so the pool
# only idles, and with it no child process could be started where no other thread runs.
set(VELMIO_TEST_ENVIRONMENT_CHANGES "OPENBLAS_NUM_THREADS=set:1")

# velmio_add_test(<name> [THREADS] SOURCES <files...> LIBRARIES <targets...>)
# One GoogleTest executable, its cases registered with CTest when the tests run. THREADS: the
# suite's cases carry the label `threads`, which the test command's ThreadSanitizer pass runs;
# every suite that passes under the checker has it, and every suite that runs code on more than
# one thread must.
function(velmio_add_test name)
    cmake_parse_arguments(ARG "THREADS" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} velmio_test_printers GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE VELMIO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    set(labels "")
    if(ARG_THREADS)
        set(labels LABELS threads)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ENVIRONMENT_MODIFICATION "${VELMIO_TEST_ENVIRONMENT_CHANGES}" ${labels})
endfunction()
