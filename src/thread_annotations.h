// Clang's thread-safety attributes, which its -Wthread-safety checks at every build with
// Clang: which lock guards which member, which function needs it held, which lock comes
// before which. A compiler without the attributes sees nothing.
#pragma once

#include <mutex>

#if defined(__has_attribute)
#if __has_attribute(guarded_by)
#define DARIDAV_THREAD_ATTRIBUTE(x) __attribute__((x))
#endif
#endif
#if !defined(DARIDAV_THREAD_ATTRIBUTE)
#define DARIDAV_THREAD_ATTRIBUTE(x)
#endif

#define DARIDAV_CAPABILITY(x) DARIDAV_THREAD_ATTRIBUTE(capability(x))
#define DARIDAV_SCOPED_CAPABILITY DARIDAV_THREAD_ATTRIBUTE(scoped_lockable)
#define DARIDAV_GUARDED_BY(x) DARIDAV_THREAD_ATTRIBUTE(guarded_by(x))
#define DARIDAV_ACQUIRED_BEFORE(...) DARIDAV_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define DARIDAV_ACQUIRED_AFTER(...) DARIDAV_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define DARIDAV_REQUIRES(...) DARIDAV_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define DARIDAV_ACQUIRE(...) DARIDAV_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define DARIDAV_ACQUIRE_SHARED(...) DARIDAV_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define DARIDAV_TRY_ACQUIRE(...) DARIDAV_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define DARIDAV_TRY_ACQUIRE_SHARED(...) \
    DARIDAV_THREAD_ATTRIBUTE(try_acquire_shared_capability(__VA_ARGS__))
#define DARIDAV_RELEASE(...) DARIDAV_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define DARIDAV_RELEASE_SHARED(...) DARIDAV_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define DARIDAV_RELEASE_GENERIC(...) \
    DARIDAV_THREAD_ATTRIBUTE(release_generic_capability(__VA_ARGS__))
// For the few functions whose locking the analysis cannot follow, each saying why.
#define DARIDAV_NO_THREAD_SAFETY_ANALYSIS DARIDAV_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace daridav {

// std::mutex, which the checks can see: libstdc++'s carries no attributes.
class DARIDAV_CAPABILITY("mutex") Mutex {
  public:
    void lock() DARIDAV_ACQUIRE() { mutex_.lock(); }
    void unlock() DARIDAV_RELEASE() { mutex_.unlock(); }

  private:
    std::mutex mutex_;
};

// Holds a Mutex for the length of a scope.
class DARIDAV_SCOPED_CAPABILITY MutexLocked {
  public:
    explicit MutexLocked(Mutex& mutex) DARIDAV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLocked() DARIDAV_RELEASE() { mutex_.unlock(); }
    MutexLocked(const MutexLocked&) = delete;
    MutexLocked& operator=(const MutexLocked&) = delete;

  private:
    Mutex& mutex_;
};

}  // namespace daridav
