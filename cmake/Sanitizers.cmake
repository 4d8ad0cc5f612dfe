# One option per sanitizer family, applied globally so every target (JUCE included) is instrumented.
if(ORV_ASAN AND ORV_TSAN)
    message(FATAL_ERROR "ORV_ASAN and ORV_TSAN cannot be combined")
endif()

if(ORV_ASAN)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(ORV_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
