# A release: install rules for the host tools, the PE32 template, manual pages and documents where Debian's
# conventions put them, and CPack's Debian package and archive of the same files (scripts/release.sh makes both).
#
# ZELVOR_RELEASE_TEMPLATE names the template of a Windows build (the PE32 product; the x86-64 twin is refused): the
# release preset takes it from build/release-windows. Without it the install has the tools alone.
include(GNUInstallDirs)
set(ZELVOR_RELEASE_TEMPLATE "" CACHE FILEPATH "The PE32 template a release installs (empty: none)")
set(ZELVOR_PACKAGE zelvor-tools)
set(zelvor_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${ZELVOR_PACKAGE})

# zelvor-resfix is a step of the Windows build; a release packs into a template that it fixed up already, and
# zelvor-pack --template aligns one that was not, so the release does not need it.
set(zelvor_released_tools zelvor-pack zelvor-stamp zelvor-inspect)
install(TARGETS ${zelvor_released_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(ZELVOR_RELEASE_TEMPLATE)
    get_filename_component(zelvor_template ${ZELVOR_RELEASE_TEMPLATE} ABSOLUTE)
    # Only the product goes out: machine 0x14c, PE32 (the twin is refused), as zelvor-inspect reads the headers.
    add_custom_command(
        OUTPUT ${CMAKE_BINARY_DIR}/template-checked.stamp
        COMMAND ${CMAKE_COMMAND} -DINSPECT=$<TARGET_FILE:zelvor-inspect> -DTEMPLATE=${zelvor_template}
                -DSTAMP=${CMAKE_BINARY_DIR}/template-checked.stamp -P ${CMAKE_SOURCE_DIR}/cmake/packaging/CheckTemplate.cmake
        DEPENDS ${zelvor_template} ${CMAKE_SOURCE_DIR}/cmake/packaging/CheckTemplate.cmake zelvor-inspect
        COMMENT "Checking that the release's template is the PE32 product"
        VERBATIM)
    add_custom_target(zelvor_release_template ALL DEPENDS ${CMAKE_BINARY_DIR}/template-checked.stamp)
    install(FILES ${zelvor_template} DESTINATION ${CMAKE_INSTALL_DATADIR}/${ZELVOR_PACKAGE}
            RENAME ZelvorInstallerTemplate.exe)
endif()

# Manual pages from each tool's --help and --version, compressed as Debian keeps them (gzip -n: no name, no time).
find_program(ZELVOR_HELP2MAN help2man)
if(ZELVOR_HELP2MAN)
    set(zelvor_man_pages)
    foreach(tool ${zelvor_released_tools})
        set(page ${CMAKE_BINARY_DIR}/man/${tool}.1)
        add_custom_command(
            OUTPUT ${page}.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
            COMMAND ${ZELVOR_HELP2MAN} --no-info --no-discard-stderr --section=1
                    --name=${tool}\ of\ the\ Zelvor\ Updater\ install\ stub --output=${page} $<TARGET_FILE:${tool}>
            COMMAND gzip -9nf ${page}
            DEPENDS ${tool}
            COMMENT "Writing the manual page of ${tool}"
            VERBATIM)
        list(APPEND zelvor_man_pages ${page}.gz)
    endforeach()
    add_custom_target(zelvor_man_pages ALL DEPENDS ${zelvor_man_pages})
    install(FILES ${zelvor_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    message(STATUS "help2man not found: no manual pages (scripts/setup.sh installs it)")
endif()

# The documents: the README, the copyright file, and the changelog dated with the release's time (SOURCE_DATE_EPOCH
# when set, as the release script sets it from the last commit).
string(TIMESTAMP ZELVOR_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/cmake/packaging/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
    COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/doc/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
    VERBATIM)
add_custom_target(zelvor_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/cmake/packaging/copyright
              ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${zelvor_doc_dir})

# The nginx module that stamps downloads (serve/), where Debian keeps nginx's modules, stripped (nginx's build gives it
# debugging information with build paths), and its load_module line where Debian's module packages put theirs; it is
# not enabled (a link in /etc/nginx/modules-enabled does that). A module loads only into the nginx it was built
# against: the package suggests that nginx's ABI.
if(TARGET zelvor_tag_module)
    set(zelvor_module ${CMAKE_BINARY_DIR}/serve/ngx_http_zelvor_tag_module.so)
    set(zelvor_module_stripped ${CMAKE_BINARY_DIR}/serve/package/ngx_http_zelvor_tag_module.so)
    add_custom_command(
        OUTPUT ${zelvor_module_stripped}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/serve/package
        COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${zelvor_module_stripped} ${zelvor_module}
        DEPENDS zelvor_tag_module ${zelvor_module}
        VERBATIM)
    add_custom_target(zelvor_packaged_module ALL DEPENDS ${zelvor_module_stripped})
    install(FILES ${zelvor_module_stripped} DESTINATION lib/nginx/modules)
    install(FILES ${CMAKE_SOURCE_DIR}/cmake/packaging/mod-http-zelvor-tag.conf
            DESTINATION ${CMAKE_INSTALL_DATADIR}/nginx/modules-available)
    execute_process(COMMAND dpkg-query -W -f=\${Provides} nginx OUTPUT_VARIABLE zelvor_nginx_provides
                    ERROR_QUIET)
    string(REGEX MATCH "nginx-abi-[^, ]+" zelvor_nginx_abi "${zelvor_nginx_provides}")
    if(zelvor_nginx_abi)
        set(CPACK_DEBIAN_PACKAGE_SUGGESTS ${zelvor_nginx_abi})
    endif()
endif()

# CPack: zelvor-tools_VERSION_amd64.deb (under /usr) and zelvor-tools-VERSION-linux-x86_64.tar.gz (the same tree under
# one top folder: bin/, share/), both with stripped programs. Reproducible when SOURCE_DATE_EPOCH is set: every staged
# file takes that time (ReleaseTimes.cmake) and CPack takes it for the Debian package's own members; the Debian
# package's members are sorted, and scripts/release.sh rewrites the archive with its members sorted.
set(CPACK_PACKAGE_NAME ${ZELVOR_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zelvor")
set(CPACK_PACKAGE_CONTACT "Zelvor release engineering <release@zelvor.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tools to pack, stamp and check the Zelvor Updater install stub")
# The long description in lines under 80 columns, as Debian's control file wants them (no semicolons: CMake would
# take them for list separators).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "zelvor-pack writes a folder of installation files into the install stub's\n"
       "template (no compiler needed). zelvor-stamp writes an install tag behind the\n"
       "Authenticode signature of a signed stub. zelvor-inspect lists a stub and\n"
       "checks its resource layout, also as JSON for a pipeline. The PE32 template\n"
       "of the install stub is included, and an nginx module that stamps the tag\n"
       "into each download.")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 1)
# The archive's name and its top folder; the Debian package takes Debian's name (DEB-DEFAULT).
set(CPACK_PACKAGE_FILE_NAME ${ZELVOR_PACKAGE}-${PROJECT_VERSION}-linux-x86_64)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS osslsigncode)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/packaging/ReleaseTimes.cmake)
include(CPack)
