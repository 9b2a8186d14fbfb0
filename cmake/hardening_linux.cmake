# The Linux programs are built as Debian builds its own (dpkg-buildflags,
# with bindnow): glibc's checked string and memory functions, canaries on the
# stack frames that hold arrays, and the relocations resolved at start and
# then made read-only. lintian looks for each in the packaged programs.
#
# The checked functions need an optimized build: in a Debug build glibc's
# headers warn that they do nothing, and KEVALO_WERROR makes that an error.
# A level already chosen in CMAKE_CXX_FLAGS (a distribution's CPPFLAGS) is
# kept, not redefined over it. Under AddressSanitizer (the sanitizer and fuzz
# builds) they are left out: glibc's check would end an overflow of a fixed
# size buffer before the sanitizer could report where it happened.
set(given_flags "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS}")
if(NOT given_flags MATCHES "_FORTIFY_SOURCE" AND NOT given_flags MATCHES "-fsanitize=[^ ]*address"
   AND NOT KEVALO_FUZZ)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
unset(given_flags)
add_compile_options(-fstack-protector-strong)
add_link_options(LINKER:-z,relro,-z,now)

