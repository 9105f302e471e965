# Refuses a template that is not the PE32 product (machine 0x14c, optional header magic 0x10b): the x86-64 twin is a
# test vehicle and never goes into a release. zelvor-inspect reads the headers.
# Usage: cmake -DINSPECT=<zelvor-inspect> -DTEMPLATE=<file> -DSTAMP=<file> -P CheckTemplate.cmake
execute_process(COMMAND ${INSPECT} --json ${TEMPLATE} OUTPUT_VARIABLE page ERROR_VARIABLE refusal
                RESULT_VARIABLE code)
if(NOT code EQUAL 0)
    string(STRIP "${refusal}" refusal)
    message(FATAL_ERROR "${TEMPLATE}: not a PE image (${refusal})")
endif()
string(JSON machine GET "${page}" machine)
string(JSON magic GET "${page}" magic)
if(NOT machine EQUAL 332 OR NOT magic EQUAL 267)
    math(EXPR machine "${machine}" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR magic "${magic}" OUTPUT_FORMAT HEXADECIMAL)
    message(FATAL_ERROR "${TEMPLATE}: machine ${machine}, magic ${magic}; a release ships the PE32 template only "
                        "(machine 0x14c, magic 0x10b), never the x86-64 twin")
endif()
file(TOUCH ${STAMP})
