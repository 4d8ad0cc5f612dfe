# Compiler warnings that belong to the framework and to the VST2 header set are not ours to fix,
# and they would bury ours. Everything they bring is treated as system headers:
# - their include folders reach every consumer as system folders (-isystem);
# - each framework source file a target compiles is replaced by a one-line file in the build tree
#   that includes it through that system folder, so the framework's own code (and all it pulls in
#   relative to itself) is system code too;
# - those one-line files are compiled with warnings off, in every target that compiles one: some
#   of GCC's warnings (the dangling-pointer check of the framework's listener list among them) are
#   given after inlining and ignore the system-header rule.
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
                set_property(GLOBAL APPEND PROPERTY ORV_FRAMEWORK_WRAPPERS "${wrapper}")
            else()
                list(APPEND replaced "${source}")
            endif()
        endforeach()
        set_property(TARGET ${target} PROPERTY INTERFACE_SOURCES "${replaced}")
    endforeach()
endfunction()

# Source file properties belong to one directory: the framework's files get theirs in every
# directory of the project, once all of them exist, so that whichever target compiles one (the
# framework library, the plug-in formats) compiles it quietly.
function(orv_quiet_framework_sources)
    get_property(wrappers GLOBAL PROPERTY ORV_FRAMEWORK_WRAPPERS)
    set(directories "${PROJECT_SOURCE_DIR}")
    set(pending "${PROJECT_SOURCE_DIR}")
    while(pending)
        list(POP_FRONT pending directory)
        get_directory_property(children DIRECTORY "${directory}" SUBDIRECTORIES)
        list(APPEND directories ${children})
        list(APPEND pending ${children})
    endwhile()
    set_source_files_properties(${wrappers} DIRECTORY ${directories} PROPERTIES COMPILE_OPTIONS -w)
endfunction()

orv_treat_framework_as_system()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL orv_quiet_framework_sources)
