// A command stream read one unit at a time (a page start, a device block, a
// band, a page end, the end), so that two streams can be walked side by side
// with the memory of one band each.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "reader/stream_reader.h"
#include "stream_input.h"

namespace rasterout::tool {

enum class UnitKind { kPageStart, kDeviceBlock, kBand, kPageEnd, kEnd };

struct Unit {
  UnitKind kind = UnitKind::kEnd;
  reader::PageInfo page;            // the page's settings and totals so far
  std::vector<std::uint8_t> block;  // kDeviceBlock: the whole ESC ( U command
  reader::Band band;                // kBand
};

class SteppedStream : private reader::EventSink {
 public:
  // Opens the stream (a path, or "-" for standard input); mode as for the
  // reader.  Throws std::runtime_error when it cannot be opened.
  SteppedStream(const std::string &path, const reader::ModeFacts *mode);

  // The next unit, read as far as needed; nullptr when the stream breaks
  // (Error() says where and why).  Valid until Pop().
  const Unit *Peek();
  void Pop();

  const std::string &Name() const { return input_.Name(); }
  const reader::StreamError &Error() const { return reader_.Error(); }
  // Bytes read so far and a hash of them, to tell streams of the same units
  // but different bytes apart once both have ended.
  std::uint64_t Bytes() const { return bytes_; }
  std::uint64_t Hash() const { return hash_; }

 private:
  void OnPageStart(const reader::PageInfo &page) override;
  void OnDeviceBlock(const reader::PageInfo &page, std::span<const std::uint8_t> block) override;
  void OnBand(const reader::PageInfo &page, const reader::Band &band) override;
  void OnPageEnd(const reader::PageInfo &page) override;
  void OnEnd(std::uint64_t bytes, std::int32_t pages) override;
  Unit &Push(UnitKind kind, const reader::PageInfo &page);

  StreamInput input_;
  reader::StreamReader reader_;
  std::vector<std::uint8_t> piece_;
  std::size_t at_ = 0, size_ = 0;
  bool inputEnded_ = false;
  bool broken_ = false;
  bool finished_ = false;
  std::deque<Unit> units_;  // at most the few units of one stream end
  Unit spare_;              // a popped unit, kept for its buffers
  std::uint64_t bytes_ = 0;
  std::uint64_t hash_ = 14695981039346656037u;  // FNV-1a
};

}  // namespace rasterout::tool
