# What `make install` and the Debian package put on a Linux desktop: the three programs, the
# user's guide and README, the examples, manual pages, the desktop entry with its icon and
# source type, bash completion and the editors' highlighting of the console language.
include(GNUInstallDirs)

install(TARGETS run pixeltext soundtext RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# README links to docs/language.md and the pictures in docs/: keep that layout.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/console)
install(FILES README.md DESTINATION ${doc_dir})
file(GLOB doc_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png
     ${PROJECT_SOURCE_DIR}/docs/*.gif ${PROJECT_SOURCE_DIR}/docs/*.svg)
install(FILES ${doc_files} DESTINATION ${doc_dir}/docs)
file(GLOB example_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.txt)
install(FILES ${example_files} DESTINATION ${doc_dir}/examples)

set(desktop ${PROJECT_SOURCE_DIR}/desktop)
set(compressed ${CONSOLE_COMPRESSED_DIR})
install(FILES ${compressed}/run.1.gz ${compressed}/pixeltext.1.gz ${compressed}/soundtext.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The package's changelog and copyright, and lintian's overrides with their reasons.
install(FILES ${compressed}/changelog.gz ${desktop}/copyright DESTINATION ${doc_dir})
install(FILES ${desktop}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME console)
install(FILES ${desktop}/console.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${desktop}/console-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME console.xml)
foreach(icon ${CONSOLE_ICON_FILES})
    string(REGEX MATCH "[0-9]+\\.png$" size_png ${icon})
    string(REPLACE ".png" "" size ${size_png})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME console.png)
endforeach()
# bash-completion loads a completion by the command's name: the one file under each name.
foreach(program run pixeltext soundtext)
    install(FILES ${desktop}/completion/console.bash
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()
install(FILES ${desktop}/vim/syntax/console.vim DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/vimfiles/syntax)
install(FILES ${desktop}/vim/ftdetect/console.vim DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/vimfiles/ftdetect)
foreach(version 4 5)
    install(FILES ${desktop}/gtksourceview/console.lang
            DESTINATION ${CMAKE_INSTALL_DATADIR}/gtksourceview-${version}/language-specs)
endforeach()

# The Debian package (`make package`): the same files under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME console)
set(CPACK_PACKAGE_VERSION 14)
set(CPACK_PACKAGE_CONTACT "Console developers <developers@console-lang.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Console developers <developers@console-lang.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fantasy console: write small games and demos and run them")
# The long description, under the summary line; dpkg indents each line by one blank.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A programming environment in which you write an application in the console
language and run it in a window that behaves like a simple home computer:
a 640 x 480 indexed-colour screen, 128 sprites, character fonts and a
four-voice synthesizer. run compiles and runs applications; pixeltext and
soundtext turn pictures and WAV files into declarations of the language.")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://console-lang.org/")
# SDL2 is opened only when a window or sound is wanted, so dpkg-shlibdeps cannot see it: it is
# named here; shlibdeps adds what the programs link directly (libjpeg, giflib, libc), each once.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
