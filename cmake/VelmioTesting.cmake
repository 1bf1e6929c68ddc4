find_package(GTest REQUIRED)
include(GoogleTest)

# velmio_add_test(<name> SOURCES <files...> LIBRARIES <targets...>)
# One GoogleTest executable, its cases registered with CTest when the tests run.
function(velmio_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} velmio_test_printers GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE VELMIO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
