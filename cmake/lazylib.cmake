# Libraries bound on first use (src/base/lazylib.h): the clients of the
# databases, SSH, HTTP, TLS and the Secret Service, which the first window
# needs none of. Their imported targets are made here, before any package
# folder looks for them, and link each library's stand-ins (made by
# lazylib.py from the library's functions) instead of the library, so that
# no program or test names them among the libraries loaded at its start.
# Elsewhere than on x86-64 (the stand-ins are x86-64 code), or with
# BEXLUNE_LAZY_LIBRARIES off, the targets link the libraries themselves.
include_guard(GLOBAL)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(lazy_default ON)
else()
  set(lazy_default OFF)
endif()
option(BEXLUNE_LAZY_LIBRARIES "Bind the connections' client libraries on first use" ${lazy_default})
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The Debian packages of the libraries bound on first use: dpkg-shlibdeps
# cannot see them, so the package names them itself (install.cmake).
set(BEXLUNE_LAZY_PACKAGES "" CACHE INTERNAL "")

# The stand-ins' library for the shared library at `file` (a link name such
# as .../libpq.so); its name in *out. SONAME names a library built here
# (its file is made after this runs).
function(bexlune_lazy_stand_ins file out)
  cmake_parse_arguments(L "" "SONAME" "" ${ARGN})
  if(L_SONAME)
    set(real ${file})
    set(soname ${L_SONAME})
  else()
    get_filename_component(real ${file} REALPATH)
    execute_process(COMMAND readelf -d ${real} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
    if(failed OR NOT dynamic MATCHES "\\(SONAME\\)[^[]*\\[([^]]+)\\]")
      message(FATAL_ERROR "lazylib: no SONAME in ${real}")
    endif()
    set(soname ${CMAKE_MATCH_1})
  endif()
  string(MAKE_C_IDENTIFIER ${soname} id)
  set(target bexlune_lazy_${id})
  if(NOT TARGET ${target})
    set(cpp ${CMAKE_BINARY_DIR}/lazylib/${soname}.cpp)
    add_custom_command(OUTPUT ${cpp}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lazylib
      COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/lazylib.py ${soname} ${real} ${cpp}
      DEPENDS ${PROJECT_SOURCE_DIR}/cmake/lazylib.py ${real}
      COMMENT "Stand-ins for ${soname}")
    add_library(${target} STATIC ${cpp})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC bexlune_base)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    # The package that holds the library.
    get_filename_component(base ${real} NAME)
    set(failed 1)
    if(NOT L_SONAME)
      execute_process(COMMAND dpkg-query -S "*/${base}" OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET)
    endif()
    if(NOT failed AND owner MATCHES "^([^:,]+)")
      set(packages ${BEXLUNE_LAZY_PACKAGES})
      list(APPEND packages ${CMAKE_MATCH_1})
      list(REMOVE_DUPLICATES packages)
      set(BEXLUNE_LAZY_PACKAGES "${packages}" CACHE INTERNAL "")
    endif()
  endif()
  set(${out} ${target} PARENT_SCOPE)
endfunction()

# Makes PkgConfig::<prefix> for the pkg-config modules, linking stand-ins
# for each of their libraries but those matching the regular expression
# KEEP, which are linked themselves.
function(bexlune_lazy_pkg prefix)
  cmake_parse_arguments(L "" "KEEP" "" ${ARGN})
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL ${L_UNPARSED_ARGUMENTS})
  if(NOT BEXLUNE_LAZY_LIBRARIES)
    return()
  endif()
  set(linked)
  foreach(lib IN LISTS ${prefix}_LINK_LIBRARIES)
    if(L_KEEP AND lib MATCHES "${L_KEEP}")
      list(APPEND linked ${lib})
      continue()
    endif()
    bexlune_lazy_stand_ins(${lib} target)
    list(APPEND linked ${target})
  endforeach()
  set_property(TARGET PkgConfig::${prefix} PROPERTY INTERFACE_LINK_LIBRARIES ${linked})
endfunction()

bexlune_lazy_pkg(LIBPQ libpq)
bexlune_lazy_pkg(LIBMARIADB libmariadb)
bexlune_lazy_pkg(LIBSSH libssh)
bexlune_lazy_pkg(LIBCURL libcurl)
bexlune_lazy_pkg(HTTPLIB cpp-httplib)
# cpp-httplib is the one C++ library of these: UBSan's check of dynamic
# types names a class's type information, which is data in the library and
# so has no stand-in. Code that uses its classes goes without that check.
if(BEXLUNE_LAZY_LIBRARIES AND BEXLUNE_SANITIZE)
  set_property(TARGET PkgConfig::HTTPLIB APPEND PROPERTY INTERFACE_COMPILE_OPTIONS -fno-sanitize=vptr)
endif()
# libsecret with GObject and GIO: only the secrets use them in the program
# (the web view and accessibility modules link their own). GLib itself is
# loaded at start anyway (HarfBuzz links it).
bexlune_lazy_pkg(LIBSECRET libsecret-1 KEEP "/libglib-2\\.0\\.so$")
# OpenSSL's targets as FindOpenSSL names them (it makes none where these
# exist).
if(BEXLUNE_LAZY_LIBRARIES)
  pkg_check_modules(BEXLUNE_OPENSSL REQUIRED libssl libcrypto)
  foreach(lib IN LISTS BEXLUNE_OPENSSL_LINK_LIBRARIES)
    bexlune_lazy_stand_ins(${lib} target)
    if(lib MATCHES "libssl")
      set(ssl ${target})
    else()
      set(crypto ${target})
    endif()
  endforeach()
  add_library(OpenSSL::Crypto INTERFACE IMPORTED GLOBAL)
  set_property(TARGET OpenSSL::Crypto PROPERTY INTERFACE_LINK_LIBRARIES ${crypto})
  add_library(OpenSSL::SSL INTERFACE IMPORTED GLOBAL)
  set_property(TARGET OpenSSL::SSL PROPERTY INTERFACE_LINK_LIBRARIES ${ssl} OpenSSL::Crypto)
endif()
