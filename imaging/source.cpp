// The byte source: one descriptor, read front to back into the lent buffer.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "imaging/imaging.h"

namespace inktyper {
namespace {

// Waits until `fd`, left non-blocking by whoever opened it, has data or has
// ended; false when the wait itself fails.
bool waitForData(int fd) {
  pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
  while (::poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

ByteSource::~ByteSource() { close(); }

void ByteSource::close() {
  if (owned_) ::close(fd_);
  fd_ = -1;
  owned_ = false;
  ended_ = true;
}

void ByteSource::bind(int fd, bool owned) {
  close();
  fd_ = fd;
  owned_ = owned;
  ended_ = false;
  std::uint8_t* buffer = nullptr;
  std::uint16_t length = 0;
  getFileBuffer(buffer, length);
  buffer_ = buffer;
  length_ = buffer == nullptr ? 0 : length;
  begin_ = 0;
  end_ = 0;
}

Status ByteSource::openFile(const char* path, bool refuseDirectory) {
  close();
  int fd = -1;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Status::cannotOpenFile;
  struct stat info {};
  if (refuseDirectory && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    return Status::isDirectory;
  }
  bind(fd, true);
  return Status::ok;
}

Status ByteSource::openStandardInput() {
  close();
  if (::fcntl(STDIN_FILENO, F_GETFD) < 0) return Status::cannotOpenFile;
  bind(STDIN_FILENO, false);
  return Status::ok;
}

Status ByteSource::fill(std::size_t count) {
  if (buffer_ == nullptr || length_ == 0) return Status::noFileBuffer;
  if (count > length_) count = length_;
  if (end_ - begin_ >= count || ended_) return Status::ok;
  // Keep the unread tail and read after it; it is shorter than `count`, so
  // there is room behind it.
  const std::size_t kept = end_ - begin_;
  if (begin_ != 0) std::memmove(buffer_, buffer_ + begin_, kept);
  begin_ = 0;
  end_ = kept;
  while (end_ < count) {
    // Ask for the whole free space: a file answers a whole buffer at once, a
    // pipe what it holds; each read returns as soon as it has anything.
    const ssize_t got = ::read(fd_, buffer_ + end_, length_ - end_);
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // A non-blocking descriptor with nothing yet: its flags are the caller's
    // to keep, so the data are waited for here.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitForData(fd_)) continue;
    ended_ = true;
    return got == 0 ? Status::ok : Status::cannotReadFile;
  }
  return Status::ok;
}

}  // namespace inktyper
