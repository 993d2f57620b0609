/*
 * Feeds a command stream to the stream reader in pieces, from a file or standard input, and can
 * give the same bytes a second time. Read takes from the source and, when the constructor made a
 * temporary copy, writes what it got there too. Rewind then switches Read over to that copy, or
 * seeks the source itself if there is none. ReadThrough drives one reading from the first piece to
 * Finish.
 */
#include "stream_input.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace rasterout::tool {

namespace {

// An unnamed temporary file in the system's temporary folder (TMPDIR when
// set): its name is removed at once, so it goes with the last handle.
std::FILE *UnnamedTemporaryFile() {
  std::error_code error;
  std::string path = (std::filesystem::temp_directory_path(error) / "rasterout-stream-XXXXXX").string();
  if (error) return nullptr;
  const int descriptor = mkstemp(path.data());
  if (descriptor < 0) return nullptr;
  unlink(path.c_str());
  std::FILE *file = fdopen(descriptor, "w+b");
  // The stream owns the descriptor once fdopen succeeds; when it fails, nothing else would close
  // it.
  if (file == nullptr) close(descriptor);
  return file;
}

bool IsRegularFile(std::FILE *file) {
  struct stat status {};
  return fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

StreamInput::StreamInput(const std::string &path, bool rereadable)
    : name_(path == "-" ? std::string("standard input") : path) {
  if (path == "-") {
    file_ = stdin;
  } else {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) throw std::runtime_error(name_ + ": cannot open: " + std::strerror(errno));
    ownsFile_ = true;
  }
  if (rereadable && !IsRegularFile(file_)) {
    copy_ = UnnamedTemporaryFile();
    if (copy_ == nullptr) {
      throw std::runtime_error(name_ +
                               ": cannot make a temporary file to read it twice: " + std::strerror(errno));
    }
  }
}

StreamInput::~StreamInput() {
  if (ownsFile_) std::fclose(file_);
  if (copy_ != nullptr) std::fclose(copy_);
}

std::size_t StreamInput::Read(std::uint8_t *data, std::size_t size) {
  std::FILE *from = fromCopy_ ? copy_ : file_;
  const std::size_t got = std::fread(data, 1, size, from);
  // fread gives a short count both at the end and on an error, so the error flag tells them apart.
  if (got < size && std::ferror(from) != 0) {
    throw std::runtime_error(name_ + ": cannot read: " + std::strerror(errno));
  }
  if (copy_ != nullptr && !fromCopy_ && got > 0 && std::fwrite(data, 1, got, copy_) != got) {
    throw std::runtime_error(name_ + ": cannot keep a copy in a temporary file: " + std::strerror(errno));
  }
  return got;
}

void StreamInput::Rewind() {
  if (copy_ != nullptr) {
    // The copy was being written until now, and C asks for a flush or a seek before the same
    // stream is read.
    if (std::fflush(copy_) != 0 || std::fseek(copy_, 0, SEEK_SET) != 0) {
      throw std::runtime_error(name_ + ": cannot read back its temporary copy: " + std::strerror(errno));
    }
    fromCopy_ = true;
    return;
  }
  // A successful seek also clears the end-of-file mark the first reading left.
  if (std::fseek(file_, 0, SEEK_SET) != 0) {
    throw std::runtime_error(name_ + ": cannot read it again: " + std::strerror(errno));
  }
}

reader::ReadStatus ReadThrough(StreamInput &input, reader::StreamReader &reader, reader::EventSink &sink) {
  std::vector<std::uint8_t> piece(kPieceBytes);
  for (;;) {
    const std::size_t got = input.Read(piece.data(), piece.size());
    if (got == 0) return reader.Finish(sink);
    if (reader.Feed(std::span(piece.data(), got), sink) == reader::ReadStatus::kFailed) {
      return reader::ReadStatus::kFailed;
    }
  }
}

}  // namespace rasterout::tool
