# Host build: the portable logic under sanitizers, the simulated platform, unit tests, tools, fuzzers, benchmarks.
option(ZELVOR_SANITIZE "Build host code with AddressSanitizer and UBSan" ON)
if(ZELVOR_SANITIZE)
    set(ZELVOR_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_compile_options(${ZELVOR_SANITIZER_FLAGS})
    add_link_options(${ZELVOR_SANITIZER_FLAGS})
    # The layers were created before this file: their own sources need the flags too.
    foreach(layer ${ZELVOR_LAYERS})
        target_compile_options(${layer} PRIVATE ${ZELVOR_SANITIZER_FLAGS})
    endforeach()
endif()

# ZELVOR_TOOLS_ONLY: just the host tools, as the Windows build needs them to pack and check the stub.
option(ZELVOR_TOOLS_ONLY "Build only the host tools" OFF)
option(ZELVOR_RELEASE_NGINX_MODULE "With ZELVOR_TOOLS_ONLY: build the nginx module too, as a release ships it" OFF)
if(ZELVOR_TOOLS_ONLY)
    add_subdirectory(tools)
    if(ZELVOR_RELEASE_NGINX_MODULE)
        add_subdirectory(serve)
    endif()
    include(cmake/packaging.cmake)
    return()
endif()

include(cmake/SmallWindowsPrograms.cmake)
find_package(GTest REQUIRED)
enable_testing()
include(GoogleTest)

# zelvor_add_test(name SOURCES...): one GoogleTest executable over the core and the simulated platform.
function(zelvor_add_test name)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE zelvor_sim zelvor_core GTest::gtest GTest::gtest_main)
    target_compile_options(${name} PRIVATE ${ZELVOR_WARNINGS})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

add_subdirectory(tests/sim)
foreach(dir tests/cmake tests/pe tests/tagrule tests/stamping tests/platform tests/stub tests/payload tests/handoff tests/res tests/tools tests/contract tools serve bench)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
        add_subdirectory(${dir})
    endif()
endforeach()
# The edge worker: the stamping library as WebAssembly, and its ES module for workerd.
add_subdirectory(serve/edge)
include(cmake/packaging.cmake)
