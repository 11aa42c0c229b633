// Descriptors with the identity of what they opened, for the library, whose host may close
// or reuse our numbers behind our back, and for the listener, which shares the one way of
// closing them.
#pragma once

#include <sys/types.h>

#include <string>

namespace daridav::platform {

// Which open file a descriptor names. The host may close a number of ours, or dup2 over
// it, without telling us: before the library closes a number, or dup3s onto it, it checks
// that the number still names the file it opened there.
struct OpenFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    bool known = false;
    bool regularFile = false;
};

// What fd names now; unknown when it names nothing.
OpenFileIdentity identityOf(int fd) noexcept;
// True when fd still names the file of that identity.
bool stillNames(int fd, const OpenFileIdentity& identity) noexcept;
// True when the file at path is the one of that identity: false once it has been renamed or
// unlinked away, with or without a new file in its place.
bool pathNames(const std::string& path, const OpenFileIdentity& identity) noexcept;

// A descriptor the library made, with the identity of the file it named then: closed only
// while the number still names that file, since a number the host closed behind our back
// may be one it has got again for a file of its own, which is then the host's and only let
// go. The one place in the library that closes a descriptor.
class OwnedDescriptor {
  public:
    OwnedDescriptor() noexcept = default;
    // Takes fd as it is now; -1 holds nothing.
    explicit OwnedDescriptor(int fd) noexcept : fd_(fd), identity_(identityOf(fd)) {}
    // Takes fd, which named the file of that identity when it was made.
    OwnedDescriptor(int fd, const OpenFileIdentity& identity) noexcept
        : fd_(fd), identity_(identity) {}
    ~OwnedDescriptor() { close(); }
    OwnedDescriptor(OwnedDescriptor&& other) noexcept : fd_(other.fd_), identity_(other.identity_) {
        other.letGo();
    }
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept;
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

    int get() const noexcept { return fd_; }
    const OpenFileIdentity& identity() const noexcept { return identity_; }
    // True while the number still names the file it was made for.
    bool stillOurs() const noexcept { return stillNames(fd_, identity_); }
    // Closes it if it is still ours; either way it holds nothing after.
    void close() noexcept;
    // Holds nothing after, without closing: the number is the host's now, or a write that
    // never ended may still be on it.
    void letGo() noexcept {
        fd_ = -1;
        identity_ = {};
    }

  private:
    int fd_ = -1;
    OpenFileIdentity identity_;
};

}  // namespace daridav::platform
