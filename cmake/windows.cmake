# Windows build: the stub, the child programs the tests install, and the contract tests for Wine.
set(ZELVOR_SIZE_FLAGS -Os -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables)
target_compile_options(zelvor_core PRIVATE ${ZELVOR_SIZE_FLAGS})
target_compile_definitions(zelvor_core PUBLIC _WIN32_WINNT=0x0501 UNICODE _UNICODE)

enable_testing()
foreach(dir platform/win32 res tests/children tests/contract bench/win)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
        add_subdirectory(${dir})
    endif()
endforeach()
