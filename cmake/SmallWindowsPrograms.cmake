# Small Windows programs that native tests of the host build use as inputs (a program to sign, for instance), built
# by the mingw-w64 C compilers where they are installed: the build compiles them, the tests only read them.
#
# zelvor_small_windows_program(out_var name cpu source): builds `source` for `cpu` (i686 or x86_64) into
# <current binary dir>/<name>.exe as part of the build and sets `out_var` to that path, or to "" when the compiler
# is missing (the test then skips what needs it).
function(zelvor_small_windows_program out_var name cpu source)
    find_program(ZELVOR_MINGW_${cpu}_CC NAMES ${cpu}-w64-mingw32-gcc)
    if(NOT ZELVOR_MINGW_${cpu}_CC)
        message(STATUS "No ${cpu}-w64-mingw32-gcc: ${name}.exe is not built, and what needs it is skipped")
        set(${out_var} "" PARENT_SCOPE)
        return()
    endif()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.exe)
    add_custom_command(
        OUTPUT ${out}
        COMMAND ${ZELVOR_MINGW_${cpu}_CC} -Os -s ${source} -o ${out}
        DEPENDS ${source}
        COMMENT "Building ${name}.exe for ${cpu}"
        VERBATIM)
    add_custom_target(${name} ALL DEPENDS ${out})
    set(${out_var} ${out} PARENT_SCOPE)
endfunction()
