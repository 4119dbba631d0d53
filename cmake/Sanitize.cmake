# Sanitizer and fuzzing builds. Both instrument every target of this project; the system
# libraries (Qt, DCMTK, libxml2, ...) stay as they are and are only linked.
#
#   -DLUMORA_SANITIZE=address,undefined   the whole suite under ASan and UBSan (scripts/test)
#   -DLUMORA_FUZZ=ON                      the fuzz/ harnesses as libFuzzer programs (clang only)

set(LUMORA_SANITIZE "" CACHE STRING "Sanitizers for every target, for example address,undefined")
option(LUMORA_FUZZ "Build the fuzz harnesses as libFuzzer programs (needs clang)" OFF)

if(LUMORA_SANITIZE)
  add_compile_options(-fsanitize=${LUMORA_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${LUMORA_SANITIZE})
  if(LUMORA_SANITIZE MATCHES "undefined")
    # Undefined behaviour stops the test like a crash instead of scrolling past in a log.
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

if(LUMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LUMORA_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Coverage feedback for our code; the harness executables add the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
