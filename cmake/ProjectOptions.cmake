# Warnings and sanitizers as interface targets, linked privately by our own targets.
option(ORVEX_WERROR "Treat compiler warnings as errors (the test command's main build)" OFF)

add_library(orvex_warnings INTERFACE)
target_compile_options(orvex_warnings INTERFACE -Wall -Wextra -Wshadow)
if(ORVEX_WERROR)
  target_compile_options(orvex_warnings INTERFACE -Werror)
endif()

add_library(orvex_sanitizers INTERFACE)
if(ORVEX_SANITIZER STREQUAL "address")
  target_compile_options(orvex_sanitizers INTERFACE -fsanitize=address -fno-omit-frame-pointer)
  target_link_options(orvex_sanitizers INTERFACE -fsanitize=address)
elseif(ORVEX_SANITIZER STREQUAL "address,undefined")
  # A report ends the program (with ASAN_OPTIONS/UBSAN_OPTIONS halt_on_error=1), so no test
  # passes over one.
  target_compile_options(orvex_sanitizers INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  target_link_options(orvex_sanitizers INTERFACE -fsanitize=address,undefined)
elseif(ORVEX_SANITIZER STREQUAL "thread")
  target_compile_options(orvex_sanitizers INTERFACE -fsanitize=thread)
  target_link_options(orvex_sanitizers INTERFACE -fsanitize=thread)
elseif(ORVEX_SANITIZER)
  message(FATAL_ERROR "ORVEX_SANITIZER must be address, address,undefined, thread or empty")
endif()
if(ORVEX_FUZZ)
  target_compile_options(orvex_sanitizers INTERFACE -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  target_link_options(orvex_sanitizers INTERFACE -fsanitize=address)
endif()

# Every library and program of ours: warnings and the chosen sanitizer.
function(orvex_target_defaults target)
  target_link_libraries(${target} PRIVATE orvex_warnings)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "STATIC_LIBRARY")
    target_link_libraries(${target} PUBLIC orvex_sanitizers)
  else()
    target_link_libraries(${target} PRIVATE orvex_sanitizers)
  endif()
endfunction()
