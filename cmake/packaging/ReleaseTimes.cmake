# Run by CPack once it has installed a package's files into its staging folder, before it packs them: every file and
# folder takes the release's time (SOURCE_DATE_EPOCH, the last commit's when scripts/release.sh runs), so that two
# packs of the same build give the same members whatever the clock said when each was installed.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    execute_process(COMMAND find ${CPACK_TEMPORARY_INSTALL_DIRECTORY} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "cannot set the release's time on ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
    endif()
endif()
