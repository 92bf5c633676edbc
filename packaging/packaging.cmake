# What an installation holds beyond the programs and their section-1 pages:
# the page on the game directory's files, the systemd units and the account
# they run as, the changelog and copyright, and an example game directory;
# and the Debian package CPack makes of it all:
#   cmake --build build --target package   ->   build/m-rak_<version>_<arch>.deb

set(mrak_docdir share/doc/${PROJECT_NAME})

install(FILES docs/m-rak.5 DESTINATION share/man/man5)
install(FILES packaging/m-rak@.service packaging/m-rak@.timer DESTINATION lib/systemd/system)
install(FILES packaging/m-rak.sysusers DESTINATION lib/sysusers.d RENAME m-rak.conf)
install(FILES packaging/changelog packaging/copyright DESTINATION ${mrak_docdir})

# The example game directory: the sample installation with its question
# databases enciphered under the sample site key by the m-rak-keys just built,
# as sample/run-night.sh makes it. A file of packaging/example takes the place
# of the sample's own: the sample shows a broken Database.Cfg line on purpose,
# and the example, a sysop's starting point, has none.
set(mrak_example ${CMAKE_BINARY_DIR}/examples/game)
file(GLOB mrak_sample_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sample/game/*)
foreach(file ${mrak_sample_files})
  get_filename_component(name ${file} NAME)
  set(replacement ${CMAKE_CURRENT_LIST_DIR}/example/${name})
  if(EXISTS ${replacement})
    set(file ${replacement})
  endif()
  configure_file(${file} ${mrak_example}/${name} COPYONLY)
endforeach()
file(GLOB mrak_question_texts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sample/questions/QUES*.TXT)
set(mrak_example_keys "")
foreach(text ${mrak_question_texts})
  get_filename_component(name ${text} NAME_WE)
  add_custom_command(OUTPUT ${mrak_example}/${name}.KEY
    COMMAND m-rak-keys encode ${text} ${name}.KEY
    # A new key file is its group's to write, as a game directory's files are;
    # the example's files are installed read-only for all but their owner.
    COMMAND chmod 644 ${name}.KEY
    WORKING_DIRECTORY ${mrak_example}
    DEPENDS m-rak-keys ${text} ${mrak_example}/m-rak.ini
    COMMENT "Enciphering ${name}.KEY of the example game directory"
    VERBATIM)
  list(APPEND mrak_example_keys ${mrak_example}/${name}.KEY)
endforeach()
add_custom_target(mrak_example_game ALL DEPENDS ${mrak_example_keys})
install(DIRECTORY ${mrak_example}/ DESTINATION ${mrak_docdir}/examples/game USE_SOURCE_PERMISSIONS)
install(DIRECTORY sample/questions/ DESTINATION ${mrak_docdir}/examples/questions)

# The Debian package. Its dependencies are computed from the programs'
# libraries (dpkg-shlibdeps); the staged manual pages and changelog are
# gzipped before the package is made, as Debian keeps them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "m-rak maintainers <maintainers@m-rak.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "nightly maintenance of a DOS-era quiz game")
set(CPACK_PACKAGE_DESCRIPTION "\
m-rak runs once a night in the quiz game's game directory: it counts each
question database's round down by a day, ranks the players when a round
ends and starts the next one headed by the winner, and builds each new
game's question set. m-rak-keys enciphers, reads back and checks the
question databases. The units m-rak@.service and m-rak@.timer run the
maintenance of a game directory every night.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress-docs.cmake)
include(CPack)
