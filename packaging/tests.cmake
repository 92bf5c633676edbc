# Tests of the installation as a sysop and a newcomer meet it: the Debian
# package, the systemd units, a plain build without the test libraries, the
# set-up check of the two README commands, the sample night's care for a
# directory it did not make, and the README's set-up and uninstall blocks. Each is a script of packaging/ that prints
# "SKIPPED: ..." and exits with 77 when a tool it needs is absent.
# They are left out of the sanitizer build, whose programs no package ships.
if(NOT MRAK_SANITIZE)
  set(mrak_packaging ${CMAKE_SOURCE_DIR}/packaging)
  add_test(NAME packaging_deb
    COMMAND bash ${mrak_packaging}/test-package.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  add_test(NAME packaging_units COMMAND bash ${mrak_packaging}/test-units.sh ${CMAKE_BINARY_DIR})
  add_test(NAME packaging_plain_build COMMAND bash ${mrak_packaging}/test-plain-build.sh ${CMAKE_SOURCE_DIR})
  add_test(NAME packaging_check_deps COMMAND bash ${mrak_packaging}/test-check-deps.sh ${CMAKE_SOURCE_DIR})
  add_test(NAME packaging_sample_night
    COMMAND bash ${mrak_packaging}/test-sample-night.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  add_test(NAME packaging_readme COMMAND bash ${mrak_packaging}/test-readme.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(packaging_deb packaging_units packaging_plain_build packaging_check_deps packaging_sample_night
    packaging_readme PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
