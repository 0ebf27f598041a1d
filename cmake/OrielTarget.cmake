# Shared settings of every target of the project.
add_library(oriel_options INTERFACE)
target_compile_options(oriel_options INTERFACE -Wall -Wextra)
target_compile_definitions(oriel_options INTERFACE
    BOOST_ASIO_NO_DEPRECATED
    BOOST_JSON_NO_LIB)
if(ORIEL_SANITIZE)
    target_compile_options(oriel_options INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(oriel_options INTERFACE -fsanitize=address,undefined)
endif()

# A static library made of the sources of one folder of src/.
function(oriel_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PRECOMPILE" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC oriel_options ${ARG_DEPENDS})
    if(ARG_PRECOMPILE)
        target_precompile_headers(${name} PRIVATE ${ARG_PRECOMPILE})
    endif()
endfunction()

# One GoogleTest program, registered test by test with CTest.
function(oriel_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PRECOMPILE" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE oriel_options ${ARG_DEPENDS} GTest::gtest GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
        ORIEL_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
    if(ARG_PRECOMPILE)
        target_precompile_headers(${name} PRIVATE ${ARG_PRECOMPILE})
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# One Google Benchmark program.
function(oriel_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    # tests/ for the helpers and doubles the benchmarks share with the tests.
    target_include_directories(${name} PRIVATE
        ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE oriel_options ${ARG_DEPENDS} benchmark::benchmark)
    target_compile_definitions(${name} PRIVATE
        ORIEL_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
    set_property(GLOBAL APPEND PROPERTY ORIEL_BENCHMARKS ${name})
endfunction()
