# Compiler settings shared by every target of ours. Third-party headers come in as SYSTEM
# includes through their imported targets, so -Werror applies to our code only.

set(VOZ_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # g++ 12 reports overlapping copies inside std::string assignments and concatenations at -O2
    # and above that cannot happen (its -Wrestrict false positive, fixed in g++ 13).
    list(APPEND VOZ_WARNINGS -Wno-restrict)
endif()

function(voz_defaults target)
    target_compile_options(${target} PRIVATE ${VOZ_WARNINGS})
    target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()

# voz_library(NAME SOURCES... [DEPS ...] [PUBLIC_DEPS ...])
# One static library per subsystem folder; the folder itself is the include root of its headers
# (src/ is on the include path, so headers are included as "bus/MessagePublisher.h").
function(voz_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
    voz_defaults(${name})
endfunction()

# voz_test(NAME SOURCES... DEPS ...): one GoogleTest program per subsystem.
function(voz_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
    voz_defaults(${name})
    # Listed when ctest starts (on Windows builds by running the program under wine, the
    # cross-compiling emulator, whose first start can take seconds).
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()
