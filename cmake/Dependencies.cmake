find_package(Threads REQUIRED)

# RapidJSON is header-only. Cross builds must not see the host's /usr/include,
# so its headers are copied into a folder of their own.
find_path(MS_RAPIDJSON_DIR rapidjson/document.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
if(CMAKE_CROSSCOMPILING)
  file(COPY ${MS_RAPIDJSON_DIR}/rapidjson DESTINATION ${CMAKE_BINARY_DIR}/rapidjson-include)
  set(MS_RAPIDJSON_DIR ${CMAKE_BINARY_DIR}/rapidjson-include)
endif()
add_library(ms_rapidjson INTERFACE)
target_include_directories(ms_rapidjson SYSTEM INTERFACE ${MS_RAPIDJSON_DIR})

# toml++ is header-only too, copied the same way for cross builds.
find_path(MS_TOMLPP_DIR toml++/toml.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
if(CMAKE_CROSSCOMPILING)
  file(COPY ${MS_TOMLPP_DIR}/toml++ DESTINATION ${CMAKE_BINARY_DIR}/tomlpp-include)
  set(MS_TOMLPP_DIR ${CMAKE_BINARY_DIR}/tomlpp-include)
endif()
add_library(ms_tomlpp INTERFACE)
target_include_directories(ms_tomlpp SYSTEM INTERFACE ${MS_TOMLPP_DIR})

# SQLite: the system library on Linux, the vendored amalgamation on Windows
# and in the Linux release (MS_VENDORED_SQLITE).
if(WIN32 OR MS_VENDORED_SQLITE)
  add_library(ms_sqlite3 STATIC ${CMAKE_SOURCE_DIR}/third_party/sqlite3/sqlite3.c)
  target_include_directories(ms_sqlite3 SYSTEM PUBLIC ${CMAKE_SOURCE_DIR}/third_party/sqlite3)
  target_compile_definitions(ms_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
  target_compile_options(ms_sqlite3 PRIVATE -w)
  target_link_libraries(ms_sqlite3 PUBLIC Threads::Threads)
else()
  find_package(SQLite3 REQUIRED)
  add_library(ms_sqlite3 INTERFACE)
  target_link_libraries(ms_sqlite3 INTERFACE SQLite::SQLite3)
endif()

if(WIN32)
  # One self-contained .exe: no MinGW runtime DLLs beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
elseif(MS_VENDORED_SQLITE)
  # The Linux release runs on any system with the C library and OpenSSL 3:
  # the C++ runtime is compiled in, as SQLite and Argon2 are.
  add_link_options(-static-libgcc -static-libstdc++)
endif()

# Argon2 (password hashes): Debian's libargon2 on Linux, the vendored
# reference code on Windows and in the Linux release. Both write and read the
# same encoded form ($argon2id$v=19$m=...,t=...,p=...$salt$hash).
if(WIN32 OR MS_VENDORED_SQLITE)
  set(MS_ARGON2_DIR ${CMAKE_SOURCE_DIR}/third_party/argon2)
  add_library(ms_argon2 STATIC
    ${MS_ARGON2_DIR}/src/argon2.c ${MS_ARGON2_DIR}/src/core.c ${MS_ARGON2_DIR}/src/encoding.c
    ${MS_ARGON2_DIR}/src/ref.c ${MS_ARGON2_DIR}/src/blake2/blake2b.c)
  target_include_directories(ms_argon2 SYSTEM PUBLIC ${MS_ARGON2_DIR}/include)
  # One lane per hash: no threads of its own.
  target_compile_definitions(ms_argon2 PRIVATE ARGON2_NO_THREADS)
  target_compile_options(ms_argon2 PRIVATE -w)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MS_LIBARGON2 REQUIRED IMPORTED_TARGET libargon2)
  add_library(ms_argon2 INTERFACE)
  target_link_libraries(ms_argon2 INTERFACE PkgConfig::MS_LIBARGON2)
endif()

# The host page's HTTP server, civetweb: compiled in from third_party/ on
# Windows and in the Linux release (MS_VENDORED_SQLITE), Debian's
# libcivetweb-dev otherwise.
if(MS_HOST_PAGE AND (WIN32 OR MS_VENDORED_SQLITE))
  add_library(ms_civetweb STATIC ${CMAKE_SOURCE_DIR}/third_party/civetweb/src/civetweb.c)
  target_include_directories(ms_civetweb SYSTEM PUBLIC ${CMAKE_SOURCE_DIR}/third_party/civetweb/include)
  # No TLS, CGI, files or caching: the page answers every request itself.
  target_compile_definitions(ms_civetweb PRIVATE NO_SSL NO_CGI NO_FILES NO_CACHING)
  target_compile_options(ms_civetweb PRIVATE -w)
  if(WIN32)
    target_link_libraries(ms_civetweb PUBLIC ws2_32)
  else()
    target_link_libraries(ms_civetweb PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
  endif()
elseif(MS_HOST_PAGE)
  # Found by hand: the package's CMake file also wants Debian's civetweb
  # program, which nothing here needs.
  find_path(MS_CIVETWEB_INCLUDE civetweb.h REQUIRED)
  find_library(MS_CIVETWEB_LIBRARY civetweb REQUIRED)
  add_library(ms_civetweb INTERFACE)
  target_include_directories(ms_civetweb SYSTEM INTERFACE ${MS_CIVETWEB_INCLUDE})
  target_link_libraries(ms_civetweb INTERFACE ${MS_CIVETWEB_LIBRARY} Threads::Threads)
endif()
