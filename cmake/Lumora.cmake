# Helpers shared by every module's CMakeLists.txt.

set(LUMORA_WARNINGS -Wall -Wextra)

# lumora_module(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library lumora_<NAME> built from the module folder.
function(lumora_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(lumora_${name} STATIC ${M_SOURCES})
  target_include_directories(lumora_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(lumora_${name} PRIVATE ${LUMORA_WARNINGS})
  target_compile_definitions(lumora_${name} PUBLIC QT_NO_CAST_FROM_BYTEARRAY QT_NO_URL_CAST_FROM_STRING)
  target_link_libraries(lumora_${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
endfunction()

# lumora_test(NAME SOURCES ... DEPS ...)
# One GoogleTest executable per module, registered with CTest case by case.
# Every test runs with a fresh LUMORA_HOME (made by the test's main) and Qt offscreen.
# LUMORA_KEYCHAIN=off keeps tests away from the desktop secret store of whoever runs them.
function(lumora_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${T_SOURCES})
  target_compile_options(test_${name} PRIVATE ${LUMORA_WARNINGS})
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} lumora_testsupport GTest::gtest GTest::gmock)
  include(GoogleTest)
  gtest_discover_tests(test_${name}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LUMORA_RESOURCES=${LUMORA_RESOURCE_DIR};LUMORA_KEYCHAIN=off"
    DISCOVERY_TIMEOUT 60)
endfunction()

# lumora_resource(FILE [NAME]) copies a shipped file into the resources folder beside the
# binaries, where the application reads it at run time.
function(lumora_resource file)
  get_filename_component(fname ${file} NAME)
  configure_file(${file} ${LUMORA_RESOURCE_DIR}/${fname} COPYONLY)
endfunction()
