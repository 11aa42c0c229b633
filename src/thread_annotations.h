// Clang's thread-safety attributes, which its -Wthread-safety checks at every build with
// Clang: which lock guards which member, and which function needs it held. Other compilers
// see nothing.
#pragma once

#include <mutex>

#if defined(__clang__)
#define DARIDAV_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define DARIDAV_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) DARIDAV_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY DARIDAV_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) DARIDAV_THREAD_ATTRIBUTE(guarded_by(x))
#define REQUIRES(...) DARIDAV_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) DARIDAV_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) DARIDAV_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))

namespace daridav {

// std::mutex, which the checks can see: libstdc++'s carries no attributes.
class CAPABILITY("mutex") Mutex {
  public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

  private:
    std::mutex mutex_;
};

// Holds a Mutex for the length of a scope.
class SCOPED_CAPABILITY MutexLocked {
  public:
    explicit MutexLocked(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLocked() RELEASE() { mutex_.unlock(); }
    MutexLocked(const MutexLocked&) = delete;
    MutexLocked& operator=(const MutexLocked&) = delete;

  private:
    Mutex& mutex_;
};

}  // namespace daridav
