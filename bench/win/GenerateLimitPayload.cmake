# Writes the limit program's payload from a payload list ("name<TAB>file" lines, ids from 1001 in line order):
# OUT_DIR/LimitPayload.rc (one uncompressed RCDATA resource per file, the file's bytes only) and
# OUT_DIR/LimitPayload.h (each file's id and name, the folders to make, parents first, and the setup's place).
# Usage: cmake -DLIST=<payload list> -DOUT_DIR=<folder> -P GenerateLimitPayload.cmake
get_filename_component(list_dir ${LIST} DIRECTORY)
file(STRINGS ${LIST} lines)
set(id 1001)
set(rc "")
set(files "")
set(folders "")
set(setup "")
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([^#\t][^\t]*)\t(.+)$")
        continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    set(path ${CMAKE_MATCH_2})
    string(REGEX REPLACE "\r$" "" path "${path}")
    if(NOT IS_ABSOLUTE "${path}")
        set(path ${list_dir}/${path})
    endif()
    string(APPEND rc "${id} RCDATA \"${path}\"\n")
    string(REPLACE "\\" "\\\\" escaped "${name}")
    string(APPEND files "    {${id}, L\"${escaped}\"},\n")
    if(name MATCHES "(^|\\\\)ZelvorUpdaterSetup\\.exe$")
        set(setup "L\"\\\\${escaped}\"")
    endif()
    # Every folder on the way to the file, except "." (the top itself).
    string(REPLACE "\\" ";" parts "${name}")
    list(REMOVE_AT parts -1)
    set(prefix "")
    foreach(part IN LISTS parts)
        if(prefix STREQUAL "" AND part STREQUAL ".")
            continue()
        endif()
        if(prefix STREQUAL "")
            set(prefix "${part}")
        else()
            set(prefix "${prefix}\\\\${part}")
        endif()
        list(APPEND folders "${prefix}")
    endforeach()
    math(EXPR id "${id} + 1")
endforeach()
if(setup STREQUAL "")
    message(FATAL_ERROR "${LIST}: no ZelvorUpdaterSetup.exe")
endif()
list(REMOVE_DUPLICATES folders)
# Parents before children: a parent's name is a prefix of its child's, so it sorts first.
list(SORT folders)
set(folder_lines "")
foreach(folder IN LISTS folders)
    string(APPEND folder_lines "    L\"${folder}\",\n")
endforeach()
file(WRITE ${OUT_DIR}/LimitPayload.rc "${rc}")
file(WRITE ${OUT_DIR}/LimitPayload.h
"// Generated from ${LIST}: the limit program's payload files.
#pragma once

struct LimitFile {
    unsigned short id;
    const wchar_t* name;
};

constexpr LimitFile kLimitFiles[] = {
${files}};

constexpr const wchar_t* kLimitFolders[] = {
${folder_lines}};

// The setup program, relative to the folder, with a leading backslash.
constexpr const wchar_t* kLimitSetup = ${setup};
")
