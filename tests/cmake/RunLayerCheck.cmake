# Runs cmake/CheckLayers.cmake over a small tree made here: every folder of the layer table with a header Header.h,
# and one source, SOURCE, whose only include is HEADER, written in quotes or angle brackets (FORM: quotes or angle).
# With EXPECT empty the check must pass; otherwise it must fail with a message that holds EXPECT.
# Usage: cmake -DCHECK=<CheckLayers.cmake> -DTREE=<scratch folder> -DSOURCE=<path> -DFORM=quotes|angle -DHEADER=<path>
#        [-DEXPECT=<text>] -P RunLayerCheck.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Layers.cmake)

file(REMOVE_RECURSE ${TREE})
foreach(line ${ZELVOR_LAYER_TABLE})
    string(REGEX REPLACE ":.*$" "" folder "${line}")
    file(WRITE ${TREE}/${folder}/Header.h "// ${folder}\n#include <cstdint>\n#include <sys/stat.h>\n")
endforeach()
if(FORM STREQUAL "quotes")
    set(include "\"${HEADER}\"")
elseif(FORM STREQUAL "angle")
    set(include "<${HEADER}>")
else()
    message(FATAL_ERROR "FORM must be quotes or angle: ${FORM}")
endif()
file(WRITE ${TREE}/${SOURCE} "// the source under test\n  #  include ${include} // trailing words\nint x;\n")

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${TREE} -DSTAMP=${TREE}/layers.stamp -P ${CHECK}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(said "${out}${err}")
string(REGEX REPLACE "[ \t\r\n]+" " " said "${said}")
if("${EXPECT}" STREQUAL "")
    if(NOT status EQUAL 0 OR NOT EXISTS ${TREE}/layers.stamp)
        message(FATAL_ERROR "${SOURCE} with #include ${include}: the check refused an allowed include: ${said}")
    endif()
else()
    if(status EQUAL 0)
        message(FATAL_ERROR "${SOURCE} with #include ${include}: the check passed an include against the layers")
    endif()
    string(FIND "${said}" "${EXPECT}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${SOURCE} with #include ${include}: expected \"${EXPECT}\" in: ${said}")
    endif()
endif()
