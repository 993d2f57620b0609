// Output files that appear whole or not at all.
#pragma once

#include <cstdio>
#include <string>

namespace rasterout::tool {

// Writes beside the target (a temporary name in the same folder) and moves
// the file into place on Commit().  Destroyed uncommitted, it removes the
// temporary file, so a failed run leaves nothing behind.  The path "-"
// means standard output, written directly.  Throws std::runtime_error with
// a message naming the file and the cause.
class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  void Write(const void *data, std::size_t bytes);
  void Commit();
  std::FILE *Stream() { return stream_; }
  const std::string &Path() const { return path_; }

 private:
  std::string path_;
  std::string temporary_;
  std::FILE *stream_ = nullptr;
  bool toStdout_ = false;
  bool committed_ = false;
};

}  // namespace rasterout::tool
