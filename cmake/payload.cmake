# The payload the stub carries, as a payload list for zelvor-pack --template.
# ZELVOR_PAYLOAD_LIST names a payload list ("name<TAB>file" lines, record names as stored, in id order); left
# empty, the demo payload is generated around the child programs ZelvorUpdaterSetup and ZelvorUpdater. The windows
# preset sets it empty at every configure, so that configuring without it gives the demo payload again.
# Gives ZELVOR_PAYLOAD_LIST_FILE (the list to pack), ZELVOR_PAYLOAD_DEPENDS (the files a packing reads), the
# options to pack with (ZELVOR_PACK_OPTIONS), and the target zelvor_payload_list that makes the list ready.
set(ZELVOR_PAYLOAD_LIST "" CACHE FILEPATH "Payload list to embed in the stub (empty: the demo payload)")
option(ZELVOR_PAYLOAD_FIXED_TIME "Stamp every record with one fixed time instead of its file's modification time" OFF)

zelvor_host_tool(ZELVOR_PACK zelvor-pack)
set(ZELVOR_PACK_OPTIONS)
if(ZELVOR_PAYLOAD_FIXED_TIME)
    list(APPEND ZELVOR_PACK_OPTIONS --fixed-time)
endif()

if(ZELVOR_PAYLOAD_LIST)
    get_filename_component(ZELVOR_PAYLOAD_LIST_FILE ${ZELVOR_PAYLOAD_LIST} ABSOLUTE)
    if(NOT EXISTS ${ZELVOR_PAYLOAD_LIST_FILE})
        message(FATAL_ERROR "ZELVOR_PAYLOAD_LIST: no such file: ${ZELVOR_PAYLOAD_LIST_FILE}")
    endif()
    message(STATUS "Payload: ${ZELVOR_PAYLOAD_LIST_FILE} (configure with the preset and no ZELVOR_PAYLOAD_LIST for the "
                   "demo payload)")
    # The listed files are dependencies too: editing one repacks. The list itself reconfigures when it changes.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZELVOR_PAYLOAD_LIST_FILE})
    get_filename_component(zelvor_payload_list_dir ${ZELVOR_PAYLOAD_LIST_FILE} DIRECTORY)
    file(STRINGS ${ZELVOR_PAYLOAD_LIST_FILE} zelvor_payload_lines)
    set(ZELVOR_PAYLOAD_DEPENDS ${ZELVOR_PAYLOAD_LIST_FILE})
    foreach(line IN LISTS zelvor_payload_lines)
        if(line MATCHES "^([^#\t][^\t]*)\t(.+)$")
            set(file ${CMAKE_MATCH_2})
            string(REGEX REPLACE "\r$" "" file "${file}")
            if(NOT IS_ABSOLUTE "${file}")
                set(file ${zelvor_payload_list_dir}/${file})
            endif()
            list(APPEND ZELVOR_PAYLOAD_DEPENDS ${file})
        endif()
    endforeach()
    add_custom_target(zelvor_payload_list)
else()
    set(zelvor_demo_dir ${CMAKE_BINARY_DIR}/payload-demo)
    set(ZELVOR_PAYLOAD_LIST_FILE ${zelvor_demo_dir}/payload.tsv)
    add_custom_command(
        OUTPUT ${ZELVOR_PAYLOAD_LIST_FILE}
        COMMAND ${ZELVOR_PACK} --demo ${zelvor_demo_dir} --setup $<TARGET_FILE:ZelvorUpdaterSetup>
                --updater $<TARGET_FILE:ZelvorUpdater>
        DEPENDS ${ZELVOR_HOST_TOOLS_BUILD}/stamp zelvor_host_tools ZelvorUpdaterSetup ZelvorUpdater
                $<TARGET_FILE:ZelvorUpdaterSetup> $<TARGET_FILE:ZelvorUpdater>
        COMMENT "Generating the demo payload"
        VERBATIM)
    set(ZELVOR_PAYLOAD_DEPENDS ${ZELVOR_PAYLOAD_LIST_FILE})
    add_custom_target(zelvor_payload_list DEPENDS ${ZELVOR_PAYLOAD_LIST_FILE})
endif()
