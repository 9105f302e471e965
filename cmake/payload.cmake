# The payload the stub carries: packed at build time into ${ZELVOR_PAYLOAD_INCLUDE_DIR}/payload.rc.
# ZELVOR_PAYLOAD_LIST names a payload list ("name<TAB>file" lines, record names as stored, in id order); left
# empty, the demo payload is generated around the child programs ZelvorUpdaterSetup and ZelvorUpdater.
# Gives the target zelvor_packed_payload, ZELVOR_PAYLOAD_INCLUDE_DIR for the resource script that includes payload.rc, and
# ZELVOR_PAYLOAD_RC, that file's path: it is rewritten at every packing, so a resource object that lists it in its
# OBJECT_DEPENDS is rebuilt whenever the payload changes.
set(ZELVOR_PAYLOAD_LIST "" CACHE FILEPATH "Payload list to embed in the stub (empty: the demo payload)")
option(ZELVOR_PAYLOAD_FIXED_TIME "Stamp every record with one fixed time instead of its file's modification time" OFF)

zelvor_host_tool(ZELVOR_PACK zelvor-pack)
set(ZELVOR_PAYLOAD_INCLUDE_DIR ${CMAKE_BINARY_DIR}/payload)
set(ZELVOR_PAYLOAD_RC ${ZELVOR_PAYLOAD_INCLUDE_DIR}/payload.rc)
set(zelvor_payload_rc ${ZELVOR_PAYLOAD_RC})
set(zelvor_pack_options)
if(ZELVOR_PAYLOAD_FIXED_TIME)
    list(APPEND zelvor_pack_options --fixed-time)
endif()

if(ZELVOR_PAYLOAD_LIST)
    get_filename_component(zelvor_payload_list ${ZELVOR_PAYLOAD_LIST} ABSOLUTE)
    if(NOT EXISTS ${zelvor_payload_list})
        message(FATAL_ERROR "ZELVOR_PAYLOAD_LIST: no such file: ${zelvor_payload_list}")
    endif()
    # The listed files are dependencies too: editing one repacks. The list itself reconfigures when it changes.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zelvor_payload_list})
    get_filename_component(zelvor_payload_list_dir ${zelvor_payload_list} DIRECTORY)
    file(STRINGS ${zelvor_payload_list} zelvor_payload_lines)
    set(zelvor_payload_files)
    foreach(line IN LISTS zelvor_payload_lines)
        if(line MATCHES "^([^#\t][^\t]*)\t(.+)$")
            set(file ${CMAKE_MATCH_2})
            string(REGEX REPLACE "\r$" "" file "${file}")
            if(NOT IS_ABSOLUTE "${file}")
                set(file ${zelvor_payload_list_dir}/${file})
            endif()
            list(APPEND zelvor_payload_files ${file})
        endif()
    endforeach()
    add_custom_command(
        OUTPUT ${zelvor_payload_rc}
        COMMAND ${ZELVOR_PACK} ${zelvor_pack_options} ${zelvor_payload_list} ${ZELVOR_PAYLOAD_INCLUDE_DIR}
        DEPENDS ${ZELVOR_HOST_TOOLS_BUILD}/stamp zelvor_host_tools ${zelvor_payload_list} ${zelvor_payload_files}
        COMMENT "Packing the payload of ${zelvor_payload_list}"
        VERBATIM)
else()
    set(zelvor_demo_dir ${CMAKE_BINARY_DIR}/payload-demo)
    add_custom_command(
        OUTPUT ${zelvor_demo_dir}/payload.tsv
        COMMAND ${ZELVOR_PACK} --demo ${zelvor_demo_dir} --setup $<TARGET_FILE:ZelvorUpdaterSetup>
                --updater $<TARGET_FILE:ZelvorUpdater>
        DEPENDS ${ZELVOR_HOST_TOOLS_BUILD}/stamp zelvor_host_tools ZelvorUpdaterSetup ZelvorUpdater
                $<TARGET_FILE:ZelvorUpdaterSetup> $<TARGET_FILE:ZelvorUpdater>
        COMMENT "Generating the demo payload"
        VERBATIM)
    add_custom_command(
        OUTPUT ${zelvor_payload_rc}
        COMMAND ${ZELVOR_PACK} ${zelvor_pack_options} ${zelvor_demo_dir}/payload.tsv ${ZELVOR_PAYLOAD_INCLUDE_DIR}
        DEPENDS ${ZELVOR_HOST_TOOLS_BUILD}/stamp zelvor_host_tools ${zelvor_demo_dir}/payload.tsv
        COMMENT "Packing the demo payload"
        VERBATIM)
endif()
add_custom_target(zelvor_packed_payload DEPENDS ${zelvor_payload_rc})
