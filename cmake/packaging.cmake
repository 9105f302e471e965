# A release: install rules for the host tools, the PE32 template, manual pages and documents where Debian's
# conventions put them, the nginx module where Debian's nginx module packages put theirs, and CPack's two Debian
# packages (component tools: zelvor-tools; component module: libnginx-mod-http-zelvor-tag) and one archive of both
# (scripts/release.sh makes all three).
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
install(TARGETS ${zelvor_released_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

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
            RENAME ZelvorInstallerTemplate.exe COMPONENT tools)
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
    install(FILES ${zelvor_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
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
        DESTINATION ${zelvor_doc_dir} COMPONENT tools)

# The nginx module that stamps downloads (serve/), packaged as Debian packages its nginx modules: the module where
# nginx looks for them, stripped (nginx's build gives it debugging information), its load_module line in
# modules-available, the maintainer scripts that link it into /etc/nginx/modules-enabled (cmake/packaging/module), and
# its own copyright and changelog. A module loads only into the nginx it was built against: the package depends on
# that nginx's ABI, the nginx-abi-X.Y.Z-N that the installed nginx provides (nginx-dev, whose sources the module is
# built from, depends on exactly that nginx).
set(zelvor_module_package libnginx-mod-http-zelvor-tag)
set(zelvor_components tools)
if(TARGET zelvor_tag_module)
    execute_process(COMMAND dpkg-query -W -f=\${Provides} nginx OUTPUT_VARIABLE zelvor_nginx_provides ERROR_QUIET)
    string(REGEX MATCH "nginx-abi-[^, ]+" ZELVOR_NGINX_ABI "${zelvor_nginx_provides}")
    if(NOT ZELVOR_NGINX_ABI)
        if(ZELVOR_RELEASE_NGINX_MODULE)
            message(FATAL_ERROR "The installed nginx provides no nginx-abi-X.Y.Z-N (dpkg-query -W -f='\${Provides}' "
                                "nginx: '${zelvor_nginx_provides}'): the module's package cannot depend on the ABI "
                                "it is built for")
        endif()
        message(STATUS "No nginx-abi package provided by an installed nginx: the module is built but not packaged")
    endif()
endif()
if(ZELVOR_NGINX_ABI)
    set(zelvor_module ${CMAKE_BINARY_DIR}/serve/ngx_http_zelvor_tag_module.so)
    set(zelvor_module_stripped ${CMAKE_BINARY_DIR}/serve/package/ngx_http_zelvor_tag_module.so)
    add_custom_command(
        OUTPUT ${zelvor_module_stripped}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/serve/package
        COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${zelvor_module_stripped} ${zelvor_module}
        DEPENDS zelvor_tag_module ${zelvor_module}
        VERBATIM)
    add_custom_target(zelvor_packaged_module ALL DEPENDS ${zelvor_module_stripped})
    configure_file(${CMAKE_SOURCE_DIR}/cmake/packaging/module/changelog.in ${CMAKE_BINARY_DIR}/doc/module/changelog
                   @ONLY)
    add_custom_command(
        OUTPUT ${CMAKE_BINARY_DIR}/doc/module/changelog.gz
        COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/doc/module/changelog
        DEPENDS ${CMAKE_BINARY_DIR}/doc/module/changelog
        VERBATIM)
    add_custom_target(zelvor_module_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/module/changelog.gz)
    install(FILES ${zelvor_module_stripped} DESTINATION lib/nginx/modules COMPONENT module)
    install(FILES ${CMAKE_SOURCE_DIR}/cmake/packaging/mod-http-zelvor-tag.conf
            DESTINATION ${CMAKE_INSTALL_DATADIR}/nginx/modules-available COMPONENT module)
    install(FILES ${CMAKE_SOURCE_DIR}/cmake/packaging/copyright ${CMAKE_BINARY_DIR}/doc/module/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${zelvor_module_package} COMPONENT module)
    list(APPEND zelvor_components module)
endif()

# CPack: zelvor-tools_VERSION_amd64.deb and libnginx-mod-http-zelvor-tag_VERSION_amd64.deb (under /usr), and
# zelvor-tools-VERSION-linux-x86_64.tar.gz with the files of both (the same tree under one top folder: bin/, lib/,
# share/), all with stripped programs. Reproducible when SOURCE_DATE_EPOCH is set: every staged file takes that time
# (ReleaseTimes.cmake) and CPack takes it for the Debian packages' own members; the Debian packages' members are
# sorted, and scripts/release.sh rewrites the archive with its members sorted.
set(CPACK_PACKAGE_NAME ${ZELVOR_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zelvor")
set(CPACK_PACKAGE_CONTACT "Zelvor release engineering <release@zelvor.example>")
set(CPACK_COMPONENTS_ALL ${zelvor_components})
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 1)
# The archive's name and its top folder; it holds every component (CPACK_ARCHIVE_COMPONENT_INSTALL is off).
set(CPACK_PACKAGE_FILE_NAME ${ZELVOR_PACKAGE}-${PROJECT_VERSION}-linux-x86_64)
# One Debian package per component, each with Debian's name for its file (DEB-DEFAULT).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Each package's description: the summary on the first line, then lines under 80 columns, as Debian's control file
# wants them (no semicolons: CMake would take them for list separators).
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${ZELVOR_PACKAGE})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS osslsigncode)
string(CONCAT CPACK_DEBIAN_TOOLS_DESCRIPTION
       "tools to pack, stamp and check the Zelvor Updater install stub\n"
       "zelvor-pack writes a folder of installation files into the install stub's\n"
       "template (no compiler needed). zelvor-stamp writes an install tag behind the\n"
       "Authenticode signature of a signed stub. zelvor-inspect lists a stub and\n"
       "checks its resource layout, also as JSON for a pipeline. The PE32 template\n"
       "of the install stub is included. The nginx module that stamps the tag into\n"
       "each download is in the package ${zelvor_module_package}.")
# The module's package as Debian's libnginx-mod-* packages are: section httpd, the nginx ABI and the C library it
# needs (dpkg-shlibdeps), nginx recommended.
set(CPACK_DEBIAN_MODULE_PACKAGE_NAME ${zelvor_module_package})
set(CPACK_DEBIAN_MODULE_PACKAGE_SECTION httpd)
set(CPACK_DEBIAN_MODULE_PACKAGE_DEPENDS ${ZELVOR_NGINX_ABI})
set(CPACK_DEBIAN_MODULE_PACKAGE_RECOMMENDS nginx)
set(CPACK_DEBIAN_MODULE_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/packaging/module/postinst
                                              ${CMAKE_SOURCE_DIR}/cmake/packaging/module/prerm
                                              ${CMAKE_SOURCE_DIR}/cmake/packaging/module/postrm)
set(CPACK_DEBIAN_MODULE_PACKAGE_CONTROL_STRICT_PERMISSION ON)
string(CONCAT CPACK_DEBIAN_MODULE_DESCRIPTION
       "nginx module that stamps the Zelvor Updater install stub's tag\n"
       "ngx_http_zelvor_tag_module serves the signed Zelvor Updater install stub with\n"
       "an install tag per download, taken from the request (zelvor_tag_stub,\n"
       "zelvor_tag_from), stamped behind the Authenticode signature as zelvor-stamp\n"
       "does it. The package enables the module in /etc/nginx/modules-enabled.")
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/packaging/ReleaseTimes.cmake)
include(CPack)
