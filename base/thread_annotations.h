// Clang's thread-safety annotations: which lock guards a field, which lock a function needs
// or takes. A clang build with -Wthread-safety (every clang build of the project: the fuzz
// targets' build among them) checks them at compile time; other compilers read them as
// nothing.
#pragma once

#if defined(__clang__)
#define KELVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KELVANE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KELVANE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KELVANE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KELVANE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KELVANE_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) KELVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) KELVANE_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) KELVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) KELVANE_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) KELVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) KELVANE_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) KELVANE_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define EXCLUDES(...) KELVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function that checks (or, where the analysis cannot follow the caller, states) that
// the capability is held: the analysis takes it as held after the call.
#define ASSERT_CAPABILITY(x) KELVANE_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) KELVANE_THREAD_ANNOTATION(assert_shared_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS KELVANE_THREAD_ANNOTATION(no_thread_safety_analysis)
