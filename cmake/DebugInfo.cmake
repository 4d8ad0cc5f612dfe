# ORV_LINE_TABLES_ONLY: Debug builds keep line tables and function names only (-g1 in place of -g,
# also in the framework's recommended flags). Backtraces and sanitizer reports still name every
# function, file and line, and the heaviest file compiles in a quarter less time. The test
# script's builds use it; builds for a debugger leave it off.
if(NOT ORV_LINE_TABLES_ONLY)
    return()
endif()

set(CMAKE_C_FLAGS_DEBUG "-g1")
set(CMAKE_CXX_FLAGS_DEBUG "-g1")

get_target_property(config_flags juce_recommended_config_flags INTERFACE_COMPILE_OPTIONS)
string(REPLACE "$<$<CONFIG:Debug>:-g;-O0>" "$<$<CONFIG:Debug>:-g1;-O0>" config_flags "${config_flags}")
set_target_properties(juce_recommended_config_flags PROPERTIES INTERFACE_COMPILE_OPTIONS "${config_flags}")
