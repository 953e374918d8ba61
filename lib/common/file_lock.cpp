#include "file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kyp {

FileLock::FileLock(const std::string& path) {
  for (;;) {
    // not blocking: a FIFO named as the file opens at once
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    int rc;
    while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat held {
    }, named{};
    if (rc != 0 || ::fstat(fd, &held) != 0) {
      ::close(fd);
      return;
    }
    // Still the file of that name: the lock is ours.
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      fd_ = fd;
      return;
    }
    ::close(fd);  // replaced while we waited: lock the new file
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kyp
