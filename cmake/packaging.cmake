# The Debian package: install rules for the three programs, the manual, the
# desktop entry and its icons, and CPack's settings. scripts/package builds
# the programs and the razere_package_files target, then runs cpack.
#
# The files made for the package (the manual as HTML, the icons as PNG, the
# compressed changelog) come from their sources at packaging time, never
# from copies kept in the repository: src/winui/razere.ico stays the one
# picture of the icon, docs/使用说明.md the one text of the manual.
if(WIN32)
  return()  # the Windows release is a zip of build-win/bin (scripts/package)
endif()

# cpack (like `make install`) would otherwise build every target first, the
# tests and benchmarks included; scripts/package builds what is installed.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(RAZERE_MANUAL ${CMAKE_SOURCE_DIR}/docs/使用说明.md CACHE FILEPATH
    "The operators' manual (Markdown) rendered into the package; its pictures lie beside it")
set(package_files ${CMAKE_BINARY_DIR}/package-files)
set(manual_html ${package_files}/使用说明.html)
set(icon_sizes 16 32 48)  # the sizes src/winui/razere.ico holds

# The manual: one HTML page, its pictures embedded.
get_filename_component(manual_dir ${RAZERE_MANUAL} DIRECTORY)
file(GLOB manual_pictures CONFIGURE_DEPENDS ${manual_dir}/*.png ${manual_dir}/*.jpg)
find_program(RAZERE_PYTHON NAMES python3)
add_custom_command(OUTPUT ${manual_html}
  COMMAND ${RAZERE_PYTHON} ${CMAKE_SOURCE_DIR}/packaging/manual.py ${RAZERE_MANUAL}
          ${CMAKE_SOURCE_DIR}/packaging/manual.html.in ${manual_html}
  DEPENDS ${RAZERE_MANUAL} ${manual_pictures} ${CMAKE_SOURCE_DIR}/packaging/manual.py
          ${CMAKE_SOURCE_DIR}/packaging/manual.html.in
  COMMENT "The manual as HTML"
  VERBATIM)

# The icon at each size it is drawn in, for the desktop's icon theme.
set(icon_pngs "")
foreach(size IN LISTS icon_sizes)
  set(png ${package_files}/icons/${size}x${size}/razere.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${package_files}/icons/${size}x${size}
    COMMAND icotool --extract --width=${size} --bit-depth=32 --output=${png} ${CMAKE_SOURCE_DIR}/src/winui/razere.ico
    DEPENDS ${CMAKE_SOURCE_DIR}/src/winui/razere.ico
    VERBATIM)
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()

# The changelog, compressed as Debian's tools do (-n: no name or time in the
# header, so the same text gives the same bytes). Its newest entry must be
# this version's: a release without its entry fails here, not in the field.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog changelog_head LIMIT_COUNT 1)
set(changelog_gz ${package_files}/changelog.gz)
if(changelog_head MATCHES "^razere \\(${razere_VERSION}\\) ")
  add_custom_command(OUTPUT ${changelog_gz}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/changelog ${package_files}/changelog
    COMMAND gzip -9nf ${package_files}/changelog
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
    VERBATIM)
else()
  add_custom_command(OUTPUT ${changelog_gz}
    COMMAND ${CMAKE_COMMAND} -E echo "packaging/changelog: the newest entry is not for ${razere_VERSION}: ${changelog_head}"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()

add_custom_target(razere_package_files DEPENDS ${manual_html} ${icon_pngs} ${changelog_gz})

foreach(program razere razere-cli razere-gen)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
  endif()
endforeach()
install(FILES ${manual_html} ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright ${changelog_gz}
        DESTINATION share/doc/razere)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/razere.desktop DESTINATION share/applications)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME razere)
set(CPACK_PACKAGE_VENDOR "The razere project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "merges the data of two game-server installations into one")
# Lines of the extended description; an empty line becomes Debian's " .".
set(CPACK_PACKAGE_DESCRIPTION [=[
When two servers of a role-playing game are joined, razere merges the slave
installation's accounts, characters, heroes, guilds, player shops, mail and
item lists into the master's, in a new data set: colliding names get new
names, every item serial is renumbered, and the master's files can be
replaced with backups kept and the replacement undone.

It comes as a window (razere), a command line for scripts (razere-cli) and
a generator of sample installations (razere-gen). The operators' manual, in
Chinese, is in /usr/share/doc/razere.

合区工具：把从库的帐号、人物、英雄、行会、摊位、邮件和物品列表合并进主库，
写出一套新的数据；重名改名，物品重新编号，可替换主库并保留备份。]=])
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "razere project <razere@razere.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # razere_<version>_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries come from dpkg-shlibdeps; Qt's platform plugin is loaded at
# run time, which it cannot see, and without one the window cannot open.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
# Qt's own dialogs in Chinese, and a font with the window's characters.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-noto-cjk | fonts-wqy-microhei")
set(CPACK_STRIP_FILES ON)
# Not the builder's umask: Debian wants 0755 folders.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
