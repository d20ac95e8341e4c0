# Tests of the Windows programs under wine, for the cross build.
#
# All tests share one wine session: the fixture test wine_session_start makes
# the prefix in the build tree (once) and keeps one wineserver alive for the
# whole run, wine_session_stop ends it.  With wine missing the programs are
# still built and no test is added.
find_program(LUMO_WINE NAMES wine wine64)
find_program(LUMO_WINESERVER NAMES wineserver wineserver64)
find_package(Python3 COMPONENTS Interpreter)
if(NOT LUMO_WINE OR NOT LUMO_WINESERVER OR NOT Python3_Interpreter_FOUND)
  message(STATUS "wine or Python 3 not found: the Windows programs are built but not tested")
  return()
endif()

set(LUMO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# The Linux build whose listings the Windows programs must read and match.
set(LUMO_LINUX_BIN_DIR ${PROJECT_SOURCE_DIR}/build/release/programs CACHE PATH
  "Folder of the Linux programs for the cross-platform listing tests")

# Russian locale: wine then has the ANSI code page 1251 and the OEM code
# page 866.  Console lines end in CR LF under wine.
set(lumo_wine_env
  WINEPREFIX=${LUMO_WINEPREFIX}
  WINEDEBUG=-all
  WINEDLLOVERRIDES=winemenubuilder.exe,mscoree,mshtml=d
  WINE=${LUMO_WINE}
  WINESERVER=${LUMO_WINESERVER}
  LC_ALL=ru_RU.UTF-8
)

add_test(NAME wine_session_start COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/wine/wine_session.sh start)
add_test(NAME wine_session_stop COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/wine/wine_session.sh stop)
set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session ENVIRONMENT "${lumo_wine_env}" TIMEOUT 300)
set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine_session ENVIRONMENT "${lumo_wine_env}" TIMEOUT 60)

# Unit tests, with GoogleTest built from its sources for the cross compiler:
# the areas whose cases hold on every system (the others test POSIX parts).
set(LUMO_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
set(LUMO_WINE_UNIT_AREAS "platform;engines;subtitles;checksum" CACHE STRING "Unit test areas built and run under wine")
if(LUMO_WINE_UNIT_AREAS AND EXISTS ${LUMO_GTEST_SOURCE_DIR}/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${LUMO_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  target_compile_options(gtest PRIVATE -w)
  target_compile_options(gtest_main PRIVATE -w)
  set(lumo_unit_libs_checksum lumo_checksum lumo_variant_md5 lumo_variant_sfv lumo_engine_md5 lumo_engine_crc32)
  set(lumo_unit_libs_engines lumo_md5 lumo_crc32)
  set(lumo_unit_libs_subtitles lumo_subtitles)
  set(lumo_unit_libs_platform lumo_platform)
  foreach(area ${LUMO_WINE_UNIT_AREAS})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/unit/${area}/*.cpp)
    # Cases of the POSIX implementation alone are named posix_*.
    list(FILTER sources EXCLUDE REGEX "/posix_[^/]*$")
    set(libs_ready TRUE)
    foreach(lib ${lumo_unit_libs_${area}})
      if(NOT TARGET ${lib})
        set(libs_ready FALSE)
      endif()
    endforeach()
    if(sources AND libs_ready)
      add_executable(unit_${area} ${sources})
      target_link_libraries(unit_${area} PRIVATE GTest::gtest GTest::gtest_main ${lumo_unit_libs_${area}})
      add_test(NAME unit_${area} COMMAND ${LUMO_WINE} $<TARGET_FILE:unit_${area}>)
      set_tests_properties(unit_${area} PROPERTIES
        FIXTURES_REQUIRED wine_session ENVIRONMENT "${lumo_wine_env}" TIMEOUT 300)
    endif()
  endforeach()
  if(TARGET unit_platform)
    # The wildcard rules that the POSIX directory search follows are plain
    # functions; their cases run here too.
    target_sources(unit_platform PRIVATE ${PROJECT_SOURCE_DIR}/platform/posix/wildcard.cpp)
    target_include_directories(unit_platform PRIVATE ${PROJECT_SOURCE_DIR}/platform/posix)
  endif()
endif()

# The console window cases read the screen back with a helper of their own.
add_executable(console_screen ${CMAKE_CURRENT_SOURCE_DIR}/wine/console_screen.cpp)

# End-to-end tests: the cases of tests/e2e against the .exe files, and the
# Windows cases of tests/wine.
file(GLOB lumo_wine_e2e_scripts CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_*.py ${CMAKE_CURRENT_SOURCE_DIR}/wine/test_*.py)
foreach(script ${lumo_wine_e2e_scripts})
  get_filename_component(name ${script} NAME_WE)
  get_filename_component(folder ${script} DIRECTORY)
  get_filename_component(kind ${folder} NAME)
  add_test(NAME ${kind}_${name}
    COMMAND ${Python3_EXECUTABLE} ${script} -v
    WORKING_DIRECTORY ${folder})
  set_tests_properties(${kind}_${name} PROPERTIES
    FIXTURES_REQUIRED wine_session
    ENVIRONMENT "${lumo_wine_env};LUMO_RUNNER=${LUMO_WINE};LUMO_EXE_SUFFIX=.exe;LUMO_CONSOLE_CRLF=1;LUMO_CONSOLE_ENCODING=cp866;LUMO_BIN_DIR=$<TARGET_FILE_DIR:LumoMD5>;LUMO_LINUX_BIN_DIR=${LUMO_LINUX_BIN_DIR};LUMO_SOURCE_DIR=${PROJECT_SOURCE_DIR};LUMO_CONSOLE_SCREEN=$<TARGET_FILE:console_screen>"
    TIMEOUT 600)
endforeach()
# The cases in wine's console window each run a desktop of their own on an X
# server of their own, and wine gives the keyboard to one window at a time;
# while a desktop starts, a program started beside it in the same prefix
# now and then fails to start at all: such a case runs alone.
foreach(case wine_test_console_keys wine_test_console_screen wine_test_console_interrupt)
  if(TEST ${case})
    set_tests_properties(${case} PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
