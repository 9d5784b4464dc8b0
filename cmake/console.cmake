# Helpers shared by the CMakeLists files: one static library per source folder,
# one GoogleTest program per test file group.

# console_library(NAME [DEPS ...] [EXCLUDE file.cpp ...]): a static library of every .cpp in
# the current folder but the EXCLUDE ones (a program's main, the process entry), linked with
# DEPS. Sources include headers by their path from the repository root.
function(console_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(excluded ${ARG_EXCLUDE})
        list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# console_test(NAME SOURCES ... [LIBS ...] [LAUNCHER ...]): a GoogleTest program registered
# with CTest, started through LAUNCHER when given. The test runs in the build folder of its
# source folder; CONSOLE_SOURCE_DIR and CONSOLE_BINARY_DIR tell it where the repository and the
# built programs are.
function(console_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LAUNCHER" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    target_compile_definitions(${name} PRIVATE
        CONSOLE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        CONSOLE_BINARY_DIR="${PROJECT_BINARY_DIR}")
    add_test(NAME ${name} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${name}>
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    if(ARG_TIMEOUT)
        set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    else()
        set_tests_properties(${name} PROPERTIES TIMEOUT 600)
    endif()
endfunction()

# console_test_folder(PREFIX LIBS ...): every test_*.cpp of the current folder becomes its own
# test program linked with LIBS. Shared folders use it so that adding a file is enough.
# Those named in OWN_DISPLAY (file names without .cpp) run on an X server of their own.
function(console_test_folder prefix)
    cmake_parse_arguments(ARG "" "" "LIBS;OWN_DISPLAY" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
    foreach(t ${tests})
        get_filename_component(base ${t} NAME_WE)
        if(base IN_LIST ARG_OWN_DISPLAY)
            console_test(${prefix}_${base} SOURCES ${t} LIBS ${ARG_LIBS}
                         LAUNCHER ${CONSOLE_OWN_DISPLAY})
        else()
            console_test(${prefix}_${base} SOURCES ${t} LIBS ${ARG_LIBS})
        endif()
    endforeach()
endfunction()

# console_threads_tests(TEST ...): the tests that run the console's threads together (the VM
# thread, the application and GUI threads, the audio and bot threads, the programs themselves)
# get the label "threads"; the ThreadSanitizer build runs those (ctest -L threads, make
# test-tsan).
function(console_threads_tests)
    set_property(TEST ${ARGN} APPEND PROPERTY LABELS threads)
endfunction()

# console_bench_folder(PREFIX LIBS ...): every bench_*.cpp becomes a Google Benchmark program.
function(console_bench_folder prefix)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench_*.cpp)
    foreach(b ${benches})
        get_filename_component(base ${b} NAME_WE)
        add_executable(${prefix}_${base} ${b})
        target_link_libraries(${prefix}_${base} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
        target_compile_definitions(${prefix}_${base} PRIVATE
            CONSOLE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CONSOLE_BINARY_DIR="${PROJECT_BINARY_DIR}")
    endforeach()
endfunction()

# The launcher of tests that send real input through an X server: a virtual X server of their
# own, so that no other test's window takes the focus (empty without xvfb-run).
find_program(CONSOLE_XVFB_RUN xvfb-run)
if(CONSOLE_XVFB_RUN)
    set(CONSOLE_OWN_DISPLAY ${CONSOLE_XVFB_RUN} -a -s "-screen 0 1280x1024x24 -noreset")
else()
    set(CONSOLE_OWN_DISPLAY "")
endif()
