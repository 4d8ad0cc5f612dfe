# Run after a test program is built: asks it for its tests and writes one CTest test per test
# suite (every test of the suite in one process, one network namespace), each allowed the time of
# one test times the number of its tests.
#   cmake -D PROGRAM=... -D LAUNCHER=... -D NAME=... -D TIMEOUT=... -D OUTPUT=... -P ListTestSuites.cmake
execute_process(
    COMMAND "${LAUNCHER}" "${PROGRAM}" --gtest_list_tests
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE status
    TIMEOUT 120)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} could not list its tests (${status}):\n${listing}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(suites "")
set(suite "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        set(suite "${CMAKE_MATCH_1}")
        list(APPEND suites "${suite}")
        set(count_${suite} 0)
    elseif(line MATCHES "^  [^ ]" AND NOT suite STREQUAL "")
        math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
endforeach()

set(text "")
foreach(suite IN LISTS suites)
    math(EXPR limit "${TIMEOUT} * ${count_${suite}}")
    string(APPEND text
        "add_test([=[${NAME}:${suite}]=] [=[${LAUNCHER}]=] [=[${PROGRAM}]=] [=[--gtest_filter=${suite}.*]=])\n"
        "set_tests_properties([=[${NAME}:${suite}]=] PROPERTIES TIMEOUT ${limit})\n")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
