# Build cost: unity builds, precompiled headers and ccache. None of them changes what is built;
# docs/architecture.md ("Build time") has the figures.
#
#   -DLUMORA_UNITY_BUILD=OFF   one object per source (to check a file's own includes)
#   -DLUMORA_PCH=ON|OFF        precompiled headers; by default only without the unity build
#   -DLUMORA_GOLD_LINKER=OFF   the toolchain's default linker

option(LUMORA_UNITY_BUILD "Compile the sources of a target in batches (unity build)" ON)
# A unity build leaves a target a few large files, and with -g a target's .gch (150-250 MB,
# 12-22 s to build) costs more than those few files save; one file per source gains from it.
if(LUMORA_UNITY_BUILD)
  set(_pch_default OFF)
else()
  set(_pch_default ON)
endif()
option(LUMORA_PCH "Precompile the Qt, DCMTK and GoogleTest headers of each target" ${_pch_default})
# Sources per unity file: bigger batches parse shared headers fewer times but rebuild more
# after a one-file change (the five largest test targets: 16 takes 18 % less CPU than 8).
# 0 puts all of a target's sources in one file, which shows every clash of file-scope names
# at once.
set(LUMORA_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity-build file")

# ccache keeps hitting with precompiled headers only when it may ignore the macros and time
# stamps of the .gch it cannot hash, and GCC must show it the #include of the header.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(_launcher ${CCACHE_PROGRAM})
  if(LUMORA_PCH)
    set(_launcher ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
    endif()
  endif()
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

# GNU gold links the project's 40 programs in half the time of the default linker (two
# cores: 13 s against 28 s); the programs are the same, build ids included.
option(LUMORA_GOLD_LINKER "Link with GNU gold when GCC builds and gold is installed" ON)
if(LUMORA_GOLD_LINKER AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_EXE_LINKER_FLAGS MATCHES "-fuse-ld=")
  find_program(LUMORA_LD_GOLD ld.gold)
  if(LUMORA_LD_GOLD)
    add_link_options(-fuse-ld=gold)
  endif()
endif()

# Header sets for target_precompile_headers, from what most sources of such a target include.
set(LUMORA_PCH_CORE
  <algorithm> <functional> <memory> <optional> <vector>
  <QByteArray> <QDir> <QFile> <QFileInfo> <QList> <QObject> <QString> <QStringList>)
set(LUMORA_PCH_WIDGETS ${LUMORA_PCH_CORE}
  <QImage> <QLabel> <QPainter> <QPointer> <QPushButton> <QWidget>)
set(LUMORA_PCH_DCMTK <dcmtk/dcmdata/dcdeftag.h> <dcmtk/dcmdata/dcfilefo.h> <dcmtk/dcmdata/dcuid.h>)
set(LUMORA_PCH_TEST <gtest/gtest.h> <QSignalSpy> <QTest>)

# lumora_fast_build(TARGET [PCH header...])
# Unity build for TARGET and, when given, a precompiled header made of the listed headers.
# The header is precompiled only for a target of three or more translation units (batches
# plus Qt's moc file): for fewer, building it costs more than it saves.
# A source whose file-scope helpers clash with another's in the same batch gets
# SKIP_UNITY_BUILD_INCLUSION; CMake leaves sources with their own compile options out.
function(lumora_fast_build target)
  cmake_parse_arguments(B "" "" "PCH" ${ARGN})
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources units)
  if(LUMORA_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${LUMORA_UNITY_BATCH_SIZE})
    # GCC takes a source included into a batch for a header and warns of every class there
    # that uses a type of the anonymous namespace (gtest's TEST_F over a fixture in one); in
    # one translation unit nothing leaks. The one-file-per-source build still warns.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    if(LUMORA_UNITY_BATCH_SIZE GREATER 0)
      math(EXPR units "(${units} + ${LUMORA_UNITY_BATCH_SIZE} - 1) / ${LUMORA_UNITY_BATCH_SIZE}")
    elseif(units GREATER 1)
      set(units 1)
    endif()
  endif()
  get_target_property(automoc ${target} AUTOMOC)
  if(automoc)
    math(EXPR units "${units} + 1")
  endif()
  if(LUMORA_PCH AND B_PCH AND units GREATER_EQUAL 3)
    target_precompile_headers(${target} PRIVATE ${B_PCH})
  endif()
endfunction()
