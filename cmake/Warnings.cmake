# Every target of ours is built with the same warnings; third-party code is not.
add_library(ms_options INTERFACE)
target_compile_options(ms_options INTERFACE -Wall -Wextra -Wformat=2)
if(WIN32)
  # A C99 printf (%hhu, %llu) and the Vista socket API (WSAPoll, inet_pton).
  target_compile_definitions(ms_options INTERFACE
    __USE_MINGW_ANSI_STDIO=1 _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
endif()
# Owner-thread checks abort on a call from the wrong thread in Debug and
# sanitizer builds.
if(MS_SANITIZE OR MS_TSAN)
  target_compile_definitions(ms_options INTERFACE MS_CHECK_THREADS)
else()
  target_compile_definitions(ms_options INTERFACE $<$<CONFIG:Debug>:MS_CHECK_THREADS>)
endif()
# clang's thread-safety analysis of the lock annotations.
option(MS_THREAD_SAFETY "Build with clang's -Wthread-safety as an error" OFF)
if(MS_THREAD_SAFETY)
  target_compile_options(ms_options INTERFACE -Wthread-safety -Werror=thread-safety)
endif()
if(MS_SANITIZE)
  set(MS_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_compile_options(ms_options INTERFACE ${MS_SAN_FLAGS})
  target_link_options(ms_options INTERFACE ${MS_SAN_FLAGS})
endif()
if(MS_TSAN)
  set(MS_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  target_compile_options(ms_options INTERFACE ${MS_TSAN_FLAGS})
  target_link_options(ms_options INTERFACE ${MS_TSAN_FLAGS})
endif()
if(MS_BUILD_FUZZ)
  target_compile_options(ms_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
