// Lock and thread annotations for clang's thread-safety analysis
// (-Wthread-safety). They say which lock guards which data and which lock a
// function takes or needs; other compilers see nothing.
#pragma once

#if defined(__clang__)
#define MS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define MS_THREAD_ANNOTATION(x)
#endif

#define MS_CAPABILITY(x) MS_THREAD_ANNOTATION(capability(x))
#define MS_SCOPED_CAPABILITY MS_THREAD_ANNOTATION(scoped_lockable)
#define MS_GUARDED_BY(x) MS_THREAD_ANNOTATION(guarded_by(x))
#define MS_PT_GUARDED_BY(x) MS_THREAD_ANNOTATION(pt_guarded_by(x))
#define MS_ACQUIRE(...) MS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define MS_RELEASE(...) MS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define MS_TRY_ACQUIRE(...) MS_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define MS_REQUIRES(...) MS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define MS_EXCLUDES(...) MS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define MS_NO_THREAD_SAFETY_ANALYSIS MS_THREAD_ANNOTATION(no_thread_safety_analysis)
