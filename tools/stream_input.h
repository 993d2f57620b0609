// A command stream read from a file or standard input, in pieces, through
// the stream reader: memory follows the piece, never the stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "reader/stream_reader.h"

namespace rasterout::tool {

// A stream file, or standard input for "-".  Every failure throws
// std::runtime_error naming the input and the cause.
class StreamInput {
 public:
  // rereadable: the stream will be read a second time with Rewind(); input
  // that cannot seek (a pipe) is then copied to an unnamed temporary file as
  // it is read, which goes away with this object.
  StreamInput(const std::string &path, bool rereadable);
  ~StreamInput();
  StreamInput(const StreamInput &) = delete;
  StreamInput &operator=(const StreamInput &) = delete;

  // "standard input" for "-", else the path.
  const std::string &Name() const { return name_; }

  // Reads up to size bytes into data; 0 only at the end of the stream.
  std::size_t Read(std::uint8_t *data, std::size_t size);

  // Back to the first byte, after the whole stream was read once.
  void Rewind();

 private:
  std::string name_;
  std::FILE *file_ = nullptr;
  bool ownsFile_ = false;
  std::FILE *copy_ = nullptr;  // what a pipe gave, kept for the second reading
  bool fromCopy_ = false;
};

// The bytes of one piece: large enough that reading costs little per byte,
// small beside a band's lines.
inline constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// Reads the whole input through the reader (Feed, then Finish) and returns
// kDone or kFailed.  A sink that pauses the reader is not supported here.
reader::ReadStatus ReadThrough(StreamInput &input, reader::StreamReader &reader, reader::EventSink &sink);

}  // namespace rasterout::tool
