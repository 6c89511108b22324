// The byte source: one descriptor, read front to back into the lent buffer.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  allowed_ = ~std::uint64_t{0};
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

bool ByteSource::readThrough(std::span<std::uint8_t> buffer) {
  const std::size_t kept = end_ - begin_;
  if (buffer.size() < kept) return false;
  if (kept != 0) std::memmove(buffer.data(), buffer_ + begin_, kept);
  buffer_ = buffer.data();
  length_ = buffer.size();
  begin_ = 0;
  end_ = kept;
  return true;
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
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(length_ - end_, allowed_));
    if (room == 0) {
      ended_ = true;
      return Status::ok;
    }
    const ssize_t got = ::read(fd_, buffer_ + end_, room);
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      allowed_ -= static_cast<std::uint64_t>(got);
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

Status ByteSource::read(std::span<std::uint8_t> out, std::size_t& got) {
  got = std::min(out.size(), end_ - begin_);
  if (got > 0) std::memcpy(out.data(), buffer_ + begin_, got);
  begin_ += got;
  while (got < out.size() && !ended_) {
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - got, allowed_));
    if (room == 0) {
      ended_ = true;
      break;
    }
    const ssize_t n = ::read(fd_, out.data() + got, room);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      allowed_ -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitForData(fd_)) continue;
    ended_ = true;
    return n == 0 ? Status::ok : Status::cannotReadFile;
  }
  return Status::ok;
}

bool ByteSource::regularFileSize(std::uint64_t& size) const {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

std::uint64_t ByteSource::unreadOffset() const {
  const off_t at = fd_ < 0 ? -1 : ::lseek(fd_, 0, SEEK_CUR);
  const std::uint64_t read = at < 0 ? 0 : static_cast<std::uint64_t>(at);
  const std::uint64_t buffered = end_ - begin_;
  return read > buffered ? read - buffered : 0;
}

Status ByteSource::readAt(std::uint64_t offset, std::span<std::uint8_t> out,
                          std::size_t& got) const {
  got = 0;
  while (got < out.size()) {
    const ssize_t n =
        ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::cannotReadFile;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return Status::ok;
}

void ByteSource::endAt(std::uint64_t offset) {
  const std::uint64_t first = unreadOffset();
  const std::uint64_t buffered = end_ - begin_;
  if (offset <= first) {
    end_ = begin_;
    allowed_ = 0;
  } else if (offset - first <= buffered) {
    end_ = begin_ + static_cast<std::size_t>(offset - first);
    allowed_ = 0;
  } else {
    allowed_ = offset - first - buffered;
  }
}

}  // namespace inktyper
