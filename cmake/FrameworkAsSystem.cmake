# Compiler warnings that belong to the framework and to the VST2 header set are not ours to fix,
# and they would bury ours. Everything they bring is treated as system headers:
# - their include folders reach every consumer as system folders (-isystem);
# - each framework source file a target compiles is replaced by a one-line file in the build tree
#   that includes it through that system folder, so the framework's own code (and all it pulls in
#   relative to itself) is system code too.
# Our own code keeps the full warning set.

function(orv_treat_framework_as_system)
    get_directory_property(targets DIRECTORY "${PROJECT_SOURCE_DIR}" BUILDSYSTEM_TARGETS)
    set(wrapper_dir "${PROJECT_BINARY_DIR}/framework-sources")

    foreach(target IN LISTS targets)
        if(NOT target MATCHES "^juce_")
            continue()
        endif()
        get_target_property(type ${target} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            continue()
        endif()

        get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
        if(dirs)
            set_property(TARGET ${target} APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${dirs})
        endif()

        get_target_property(sources ${target} INTERFACE_SOURCES)
        if(NOT sources)
            continue()
        endif()
        set(replaced)
        foreach(source IN LISTS sources)
            if(source MATCHES "^${JUCE_MODULES_DIR}/(.+\\.(c|cpp))$")
                set(relative "${CMAKE_MATCH_1}")
                set(wrapper "${wrapper_dir}/${relative}")
                set(text "#include <${relative}>\n")
                if(EXISTS "${wrapper}")
                    file(READ "${wrapper}" old)
                else()
                    set(old "")
                endif()
                if(NOT old STREQUAL text)
                    file(WRITE "${wrapper}" "${text}")
                endif()
                list(APPEND replaced "${wrapper}")
            else()
                list(APPEND replaced "${source}")
            endif()
        endforeach()
        set_property(TARGET ${target} PROPERTY INTERFACE_SOURCES "${replaced}")
    endforeach()
endfunction()

orv_treat_framework_as_system()
