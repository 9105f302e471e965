# The host tools (pack, inspect, stamp) built with the host compiler, for steps of the Windows build.
# Sets ZELVOR_HOST_TOOLS_DIR and the target zelvor_host_tools; zelvor_host_tool(<var> <name>) gives a tool's path.
set(ZELVOR_HOST_TOOLS_BUILD ${CMAKE_BINARY_DIR}/host-tools)
set(ZELVOR_HOST_TOOLS_DIR ${ZELVOR_HOST_TOOLS_BUILD}/bin)
file(GLOB_RECURSE zelvor_host_tool_sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/tools/*.cpp ${CMAKE_SOURCE_DIR}/tools/*.h ${CMAKE_SOURCE_DIR}/tools/CMakeLists.txt
    ${CMAKE_SOURCE_DIR}/pe/*.cpp ${CMAKE_SOURCE_DIR}/pe/*.h ${CMAKE_SOURCE_DIR}/platform/*.h
    ${CMAKE_SOURCE_DIR}/payload/*.cpp ${CMAKE_SOURCE_DIR}/payload/*.h
    ${CMAKE_SOURCE_DIR}/handoff/*.cpp ${CMAKE_SOURCE_DIR}/handoff/*.h ${CMAKE_SOURCE_DIR}/tagrule/*.cpp
    ${CMAKE_SOURCE_DIR}/tagrule/*.h ${CMAKE_SOURCE_DIR}/stamping/*.cpp ${CMAKE_SOURCE_DIR}/stamping/*.h
    ${CMAKE_SOURCE_DIR}/stamping/*.inc)
# ZELVOR_PREBUILT_HOST_TOOLS: a folder holding the tools already built (by another build tree of the same sources),
# used as it is; the reproducibility check's second build takes the first one's.
set(ZELVOR_PREBUILT_HOST_TOOLS "" CACHE PATH "Folder of host tools built already (empty: build them here)")
if(ZELVOR_PREBUILT_HOST_TOOLS)
    set(ZELVOR_HOST_TOOLS_DIR ${ZELVOR_PREBUILT_HOST_TOOLS})
    add_custom_command(
        OUTPUT ${ZELVOR_HOST_TOOLS_BUILD}/stamp
        COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELVOR_HOST_TOOLS_BUILD}
        COMMAND ${CMAKE_COMMAND} -E touch ${ZELVOR_HOST_TOOLS_BUILD}/stamp
        COMMENT "Using the host tools in ${ZELVOR_PREBUILT_HOST_TOOLS}"
        VERBATIM)
else()
    add_custom_command(
        OUTPUT ${ZELVOR_HOST_TOOLS_BUILD}/stamp
        COMMAND env -u CC -u CXX ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${ZELVOR_HOST_TOOLS_BUILD} -G Ninja
                -DCMAKE_BUILD_TYPE=Release -DZELVOR_TOOLS_ONLY=ON -DZELVOR_SANITIZE=OFF
                -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${ZELVOR_HOST_TOOLS_DIR}
                -DCMAKE_TOOLCHAIN_FILE= -DCMAKE_C_COMPILER=cc -DCMAKE_CXX_COMPILER=c++
        COMMAND ${CMAKE_COMMAND} --build ${ZELVOR_HOST_TOOLS_BUILD}
        COMMAND ${CMAKE_COMMAND} -E touch ${ZELVOR_HOST_TOOLS_BUILD}/stamp
        DEPENDS ${zelvor_host_tool_sources}
        COMMENT "Building the host tools"
        VERBATIM)
endif()
add_custom_target(zelvor_host_tools DEPENDS ${ZELVOR_HOST_TOOLS_BUILD}/stamp)

function(zelvor_host_tool var name)
    set(${var} ${ZELVOR_HOST_TOOLS_DIR}/${name} PARENT_SCOPE)
endfunction()
