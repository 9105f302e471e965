# Windows build: the stub, the child programs the tests install, and the contract tests for Wine.
set(ZELVOR_SIZE_FLAGS -Os -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables)
foreach(layer ${ZELVOR_LAYERS})
    target_compile_options(${layer} PRIVATE ${ZELVOR_SIZE_FLAGS})
endforeach()
target_compile_definitions(zelvor_platform PUBLIC _WIN32_WINNT=0x0501 UNICODE _UNICODE)
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")

# Reproducible images: no link time in the PE header (0), or, when SOURCE_DATE_EPOCH is set at configure time, that
# time, handed to every link (the linker reads the variable) so that a build does not depend on the build's own
# environment. Nothing else of the build's time or place reaches the images (stripped, no debug directory).
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
        message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds: $ENV{SOURCE_DATE_EPOCH}")
    endif()
    set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}")
    message(STATUS "Link time stamp: SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH}")
else()
    add_link_options(-Wl,--no-insert-timestamp)
endif()

# One Wine prefix per build tree, made once and reused by every test of the run.
set(ZELVOR_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix the tests run in")

# zelvor_entry_point(target name [argument_bytes]): starts `target` at the function `name` (extern "C", WINAPI, taking
# `argument_bytes` of arguments, 0 when left out) instead of the C runtime's start-up. The symbol is decorated on i686
# only; the link fails if it is missing, rather than taking the start of .text.
function(zelvor_entry_point target name)
    set(argument_bytes 0)
    if(ARGC GREATER 2)
        set(argument_bytes ${ARGV2})
    endif()
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(symbol _${name}@${argument_bytes})
    else()
        set(symbol ${name})
    endif()
    target_link_options(${target} PRIVATE -Wl,-e,${symbol} -Wl,--require-defined=${symbol})
endfunction()

enable_testing()
include(cmake/hosttools.cmake)
add_subdirectory(tests/children)
include(cmake/payload.cmake)
foreach(dir res platform/win32 app tests/contract tests/wine bench/win)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
        add_subdirectory(${dir})
    endif()
endforeach()

# The release's major and minor version in the template's PE header (MajorImageVersion, MinorImageVersion), and so
# in every stub packed from it: the stub's resources must carry no version, and the header fields change no resource;
# zelvor-inspect reports them. CMake writes the target's VERSION there (0.0), but a VERSION property would also give
# the image a versioned name behind a symbolic link; the linker takes the last value, and linker flags given as link
# items come after CMake's.
if(TARGET ZelvorInstallerTemplate)
    target_link_libraries(ZelvorInstallerTemplate PRIVATE
                          -Wl,--major-image-version,${PROJECT_VERSION_MAJOR},--minor-image-version,${PROJECT_VERSION_MINOR})
endif()
