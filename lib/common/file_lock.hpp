// An exclusive advisory lock (flock) on an existing file for the lifetime of
// the object, so that programs updating one file by read, change and
// rewrite take turns instead of losing each other's changes.
#pragma once

#include <string>

namespace kyp {

class FileLock {
 public:
  // Waits for the lock. The lock is held on the file the path names once it
  // is granted: when another holder renamed a new file over the path in the
  // meantime (as whole-file rewrites do), the new file is locked instead.
  // locked() is false when the file cannot be opened.
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace kyp
