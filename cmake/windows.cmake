# Windows build: the stub, the child programs the tests install, and the contract tests for Wine.
set(ZELVOR_SIZE_FLAGS -Os -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables)
target_compile_options(zelvor_core PRIVATE ${ZELVOR_SIZE_FLAGS})
target_compile_definitions(zelvor_core PUBLIC _WIN32_WINNT=0x0501 UNICODE _UNICODE)
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")

# One Wine prefix per build tree, made once and reused by every test of the run.
set(ZELVOR_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix the tests run in")

enable_testing()
include(cmake/hosttools.cmake)
add_subdirectory(tests/children)
include(cmake/payload.cmake)
foreach(dir res platform/win32 tests/contract tests/wine bench/win)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
        add_subdirectory(${dir})
    endif()
endforeach()
