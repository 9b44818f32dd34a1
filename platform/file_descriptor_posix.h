/*
 * Moving passes the number through Release, which leaves -1 behind so the source's destructor
 * closes nothing.
 */
#pragma once
// Owns one POSIX file descriptor and closes it on every way out.

#include <unistd.h>

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // The caller must close the returned number; this object no longer will.
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // A new fd must differ from the open one held, which is closed first.
    void Reset(int fd = -1)
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};
