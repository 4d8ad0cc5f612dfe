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

# The fuzz build: every object (the framework's too) gets the coverage feedback of libFuzzer and
# the address and undefined-behaviour checks; only the fuzz programs link libFuzzer's main.
if(ORV_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "ORV_BUILD_FUZZERS needs clang (configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
    endif()
    if(ORV_ASAN OR ORV_TSAN)
        message(FATAL_ERROR "ORV_BUILD_FUZZERS brings its own sanitizers; leave ORV_ASAN and ORV_TSAN off")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
