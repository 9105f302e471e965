# The release tools for 64-bit Windows (zelvor-pack.exe, zelvor-stamp.exe, zelvor-inspect.exe): the host tools'
# sources through mingw-w64 x86-64, over the Windows file layer (tools/cli/ToolFilesWindows.cpp). Statically linked
# (libstdc++, libgcc, winpthread), so that they import only Windows' own DLLs.
#
# CLI11 is header-only (Debian's libcli11-dev): its headers are copied into the build tree at configure time, so
# that the cross build sees them without the host's /usr/include on its include path (whose C library headers are
# not the cross compiler's).
find_path(ZELVOR_HOST_CLI11_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
file(COPY ${ZELVOR_HOST_CLI11_DIR}/CLI DESTINATION ${CMAKE_BINARY_DIR}/cli11)
set(ZELVOR_CLI11_INCLUDE_DIR ${CMAKE_BINARY_DIR}/cli11 CACHE PATH "CLI11's headers for the cross build" FORCE)

add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0601)
# Stripped: a release ships them, and no path of the build may reach them.
add_link_options(-static -static-libgcc -static-libstdc++ -s)
foreach(layer ${ZELVOR_LAYERS})
    target_compile_definitions(${layer} PRIVATE _WIN32_WINNT=0x0601)
endforeach()

# Reproducible programs: no link time in the PE header, or SOURCE_DATE_EPOCH's when it is set (as in a release).
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}")
else()
    add_link_options(-Wl,--no-insert-timestamp)
endif()

# What the three tools need of tools/: the shared command line and file layer, and resfix's library for pack.
foreach(dir cli resfix pack stamp inspect)
    add_subdirectory(tools/${dir})
endforeach()

# A small test program: holds a file open without sharing it, as another program on a Windows machine may.
add_executable(zelvor-hold-file tests/toolcli/HoldFile.c)
target_compile_options(zelvor-hold-file PRIVATE ${ZELVOR_WARNINGS})
target_link_options(zelvor-hold-file PRIVATE -municode)

# The folder of the release's zip (scripts/release.sh installs it and zips it): the three programs in bin/, the
# template where zelvor-pack looks for it (../share/zelvor-tools/ from its folder, as in the Linux archive), the
# README and the copyright, and the licences of what is linked into the programs: GCC's run-time libraries, the
# mingw-w64 run time and winpthreads, CLI11.
include(GNUInstallDirs)
set(ZELVOR_RELEASE_TEMPLATE "" CACHE FILEPATH "The PE32 template the zip holds (empty: none)")
install(TARGETS zelvor-pack zelvor-stamp zelvor-inspect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(ZELVOR_RELEASE_TEMPLATE)
    install(FILES ${ZELVOR_RELEASE_TEMPLATE} DESTINATION ${CMAKE_INSTALL_DATADIR}/zelvor-tools
            RENAME ZelvorInstallerTemplate.exe)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/packaging/copyright DESTINATION . RENAME copyright.txt)
foreach(licence gcc-mingw-w64-base mingw-w64-common libcli11-dev)
    install(FILES /usr/share/doc/${licence}/copyright DESTINATION licences RENAME ${licence}.txt)
endforeach()
