/*
 * Implements the POSIX services behind LockedFile and the free helpers. A LockedFile holds one
 * descriptor under a non-blocking exclusive flock and remembers the device and inode of what it
 * opened, which CreateReplacing compares to refuse writing over its own input. Both open calls
 * close any file the object already holds first and leave it closed when they fail. The read and
 * write loops retry after EINTR and keep going over short transfers, so callers see the full
 * count, end of file, or failure.
 */
#include "seal_platform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace sealkit {

bool LockedFile::OpenExisting(const std::string &path, bool writable) {
    Close();
    if (path.empty())
        return false;
    // O_NONBLOCK keeps the open itself from hanging on a FIFO or device before the regular-file
    // check below.
    int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    // fstat runs on the opened descriptor rather than the path, so the checks apply to the very
    // file that was opened; LOCK_NB makes a file locked by another holder fail at once instead of
    // waiting.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    return true;
}

bool LockedFile::CreateReplacing(const std::string &path, const LockedFile &other, bool &created) {
    Close();
    created = false;
    if (path.empty())
        return false;
    // Not O_TRUNC: the file is emptied only once it is known not to be
    // `other` and no one else holds its lock.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    // O_EXCL tells whether this call made the file; if it already existed, it is opened again
    // without O_CREAT.
    if (fd >= 0) {
        created = true;
    } else if (errno == EEXIST) {
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    }
    if (fd < 0)
        return false;
    struct stat st;
    // Only a regular file is accepted: devices and pipes could block or
    // could not be emptied.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && other.IsOpen() && st.st_dev == other.device_ && st.st_ino == other.inode_)
        ok = false;
    if (ok)
        ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (ok)
        ok = ::ftruncate(fd, 0) == 0;
    if (!ok) {
        ::close(fd);
        // Only a file this call created is unlinked; an existing file refused before the truncate
        // keeps its contents.
        if (created)
            ::unlink(path.c_str());
        created = false;
        return false;
    }
    fd_ = fd;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    return true;
}

long long LockedFile::ReadFull(uint8_t *data, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd_, data + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // End of file: the result is the bytes read so far, e.g. 10 for a 10-byte file read with
        // count 32.
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long long>(done);
}

bool LockedFile::WriteAll(const uint8_t *data, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd_, data + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write of zero bytes would repeat forever, so it counts as failure.
        if (n == 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// lseek returns the new offset, which must be 0.
bool LockedFile::SeekStart() { return ::lseek(fd_, 0, SEEK_SET) == 0; }

bool LockedFile::Flush() { return ::fsync(fd_) == 0; }

long long LockedFile::Size() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}

bool LockedFile::Close() {
    if (fd_ < 0)
        return true;
    int rc = ::close(fd_);
    // The descriptor is forgotten even when close fails, so it is never closed twice.
    fd_ = -1;
    return rc == 0;
}

void CreateParentDirectories(const std::string &path) {
    // end 0 means the parent is the root, as in "/file"; no slash means the current directory.
    // Neither needs anything created.
    size_t end = path.rfind('/');
    if (end == std::string::npos || end == 0)
        return;
    std::string dir = path.substr(0, end);
    // Create each prefix in turn; existing ones fail with EEXIST.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        // For "a//b/f" the prefixes made are "a" and "a//b"; the empty step between the doubled
        // slashes is skipped by the test below.
        if (pos == dir.size() || dir[pos] == '/') {
            if (dir[pos - 1] == '/')
                continue;
            ::mkdir(dir.substr(0, pos).c_str(), 0777);
        }
    }
}

bool DeleteFile(const std::string &path) { return !path.empty() && ::unlink(path.c_str()) == 0; }

void SleepMilliseconds(unsigned ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    // 1,500 ms gives 1 second and 500,000,000 nanoseconds.
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep stores the time left in ts, so after a signal only the remainder is slept.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

} // namespace sealkit
