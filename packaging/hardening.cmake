# The hardening flags of Debian's packages (what dpkg-buildflags gives with hardening=+all on
# Debian 12): stack protector, format-string checks, fortified libc calls, and a read-only
# relocation table bound at start-up. GCC here builds position-independent executables by
# default. The sanitizer build leaves them out (AddressSanitizer replaces the checked calls), and
# only the optimized build types get _FORTIFY_SOURCE, which needs optimization.
option(QUARLO_HARDENING "Build with the distribution's hardening flags" ON)
if(QUARLO_HARDENING AND NOT QUARLO_SANITIZE)
  set(fortify -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
                      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${fortify}>")
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
