# Windows build: the stub, the child programs the tests install, and the contract tests for Wine.
set(ZELVOR_SIZE_FLAGS -Os -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables)
foreach(layer ${ZELVOR_LAYERS})
    target_compile_options(${layer} PRIVATE ${ZELVOR_SIZE_FLAGS})
endforeach()
target_compile_definitions(zelvor_platform PUBLIC _WIN32_WINNT=0x0501 UNICODE _UNICODE)
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")

# One Wine prefix per build tree, made once and reused by every test of the run.
set(ZELVOR_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix the tests run in")

# zelvor_entry_point(target name): starts `target` at the function `name` (extern "C", WINAPI, no arguments) instead
# of the C runtime's start-up. The symbol is decorated on i686 only; the link fails if it is missing, rather than
# taking the start of .text.
function(zelvor_entry_point target name)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(symbol _${name}@0)
    else()
        set(symbol ${name})
    endif()
    target_link_options(${target} PRIVATE -Wl,-e,${symbol} -Wl,--require-defined=${symbol})
endfunction()

enable_testing()
include(cmake/hosttools.cmake)
add_subdirectory(tests/children)
include(cmake/payload.cmake)
foreach(dir res platform/win32 tests/contract tests/wine bench/win)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
        add_subdirectory(${dir})
    endif()
endforeach()
