# qmlcachegen's generated C++ declares locals that shadow its own parameters: its sources in
# `target` compile without -Wshadow, the project's own keep it.
function(velmio_quiet_qml_cache target)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "/\\.rcc/qmlcache/")
    if(sources)
        set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS -Wno-shadow)
    endif()
    target_compile_options(${target}_qmlcache PRIVATE -Wno-shadow)
endfunction()
