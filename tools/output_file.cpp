/*
 * Sends output through a stdio stream to a mkstemp file, which Commit flushes, syncs, gives its
 * permissions, closes and renames, in that order. The destructor tells from the flags and stream_
 * what is left to undo. Bytes already sent to standard output cannot be taken back.
 */
#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace rasterout::tool {

namespace {
std::runtime_error FileError(const std::string &path, const char *what) {
  return std::runtime_error(path + ": " + what + ": " + std::strerror(errno));
}
}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  if (path_ == "-") {
    toStdout_ = true;
    stream_ = stdout;
    return;
  }
  temporary_ = path_ + ".partial-XXXXXX";
  int fd = mkstemp(temporary_.data());
  if (fd < 0) throw FileError(path_, "cannot create");
  stream_ = fdopen(fd, "wb");
  // A constructor that throws gets no destructor call, so the descriptor and the temporary file
  // are cleaned up by hand.
  if (stream_ == nullptr) {
    close(fd);
    std::remove(temporary_.c_str());
    throw FileError(path_, "cannot open");
  }
}

OutputFile::~OutputFile() {
  if (toStdout_ || committed_) return;
  if (stream_ != nullptr) std::fclose(stream_);
  std::remove(temporary_.c_str());
}

void OutputFile::Write(const void *data, std::size_t bytes) {
  if (bytes != 0 && std::fwrite(data, 1, bytes, stream_) != bytes) throw FileError(path_, "cannot write");
}

void OutputFile::Commit() {
  if (toStdout_) {
    if (std::fflush(stdout) != 0) throw FileError("standard output", "cannot write");
    committed_ = true;
    return;
  }
  // The data must reach the device before the rename gives it its final name.
  if (std::fflush(stream_) != 0 || fsync(fileno(stream_)) != 0) throw FileError(path_, "cannot write");
  // mkstemp makes the file private; give it the usual mode of a new file.
  mode_t mask = umask(0);
  // The mask can be read only by setting it, so the old value goes straight back; a mask of 022
  // gives mode 0644.
  umask(mask);
  fchmod(fileno(stream_), static_cast<mode_t>(0666 & ~mask));
  if (std::fclose(stream_) != 0) {
    // fclose ends the stream even when it fails; null keeps the destructor from closing it twice.
    stream_ = nullptr;
    throw FileError(path_, "cannot write");
  }
  stream_ = nullptr;
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) throw FileError(path_, "cannot move into place");
  committed_ = true;
}

}  // namespace rasterout::tool
