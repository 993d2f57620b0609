// The stream reader on any bytes, with or without a print mode to check
// against: it must end in a verdict, never crash, and give the same events
// and the same verdict when the bytes come in pieces that the input chooses
// as when they come whole.  The lines of a stream it calls valid unpack to
// levels.
#include <cstdlib>
#include <span>

#include "reader/levels.h"
#include "reader/print_mode_facts.h"
#include "reader/stream_reader.h"
#include "support/event_log.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Reading {
  rasterout::testing::EventLog log;
  rasterout::reader::ReadStatus status = rasterout::reader::ReadStatus::kMore;
  rasterout::reader::StreamError error;
};

// Reads the stream in pieces of the lengths given, cycling through them; no
// lengths: the whole stream at once.
void Read(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> lengths,
          const rasterout::reader::ReaderOptions &options, Reading &out) {
  rasterout::reader::StreamReader reader(options);
  std::size_t at = 0;
  for (std::size_t k = 0; at < stream.size(); ++k) {
    const std::size_t piece = lengths.empty() ? stream.size() : 1 + lengths[k % lengths.size()] % 64;
    const std::size_t take = std::min(piece, stream.size() - at);
    reader.Feed(stream.subspan(at, take), out.log);
    at += take;
  }
  out.status = reader.Finish(out.log);
  out.error = reader.Error();
}

// Checks that every band line of a valid stream unpacks under the mode.
class LevelCheck : public rasterout::reader::EventSink {
 public:
  explicit LevelCheck(const rasterout::reader::ModeFacts &mode) : mode_(mode) {}
  void OnBand(const rasterout::reader::PageInfo &, const rasterout::reader::Band &band) override {
    for (std::size_t p = 0; p < band.lines.size(); ++p) {
      for (const auto &line : band.lines[p]) {
        rasterout::reader::LineLevels(line, mode_.planes[p], levels_);
        // At most the widest line, and the pixels that pad its last byte
        // (or its last group of six, two packed bytes).
        Require(levels_.size() <= static_cast<std::size_t>(rasterout::reader::kMaxPixelsPerLine) + 5);
      }
    }
  }

 private:
  const rasterout::reader::ModeFacts &mode_;
  std::vector<std::uint8_t> levels_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the mode to check against, if any; the next byte
  // how many of the bytes after it are piece lengths; the rest is the stream.
  static const std::int16_t kCodes[] = {0, 28, 42, 51, 66};
  const std::uint8_t pick = data[0];
  const std::int16_t levelCode = static_cast<std::int16_t>(5 * (pick / 5 % 4));
  bool usable = false;
  const rasterout::reader::ModeFacts facts =
      rasterout::reader::FactsOf({kCodes[pick % 5], 0, levelCode, 600, 600, 0}, "the picked one", usable);
  const bool withMode = (pick & 0x80) != 0 && usable;
  const rasterout::reader::ReaderOptions readerOptions{withMode ? &facts : nullptr, true};

  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::size_t cuts = rest.empty() ? 0 : std::min<std::size_t>(rest[0] % 8, rest.size() - 1);
  const std::span<const std::uint8_t> lengths = rest.empty() ? rest : rest.subspan(1, cuts);
  const std::span<const std::uint8_t> stream = rest.empty() ? rest : rest.subspan(1 + cuts);

  Reading whole, pieces;
  Read(stream, {}, readerOptions, whole);
  Read(stream, lengths.empty() ? std::span<const std::uint8_t>(data, 1) : lengths, readerOptions, pieces);
  Require(whole.status == pieces.status);
  Require(whole.log.text == pieces.log.text);
  Require(whole.error.offset == pieces.error.offset && whole.error.message == pieces.error.message);
  if (whole.status != rasterout::reader::ReadStatus::kDone) {
    Require(whole.status == rasterout::reader::ReadStatus::kFailed);
    Require(whole.error.offset <= stream.size());
    return 0;
  }
  if (withMode) {
    LevelCheck check(facts);
    rasterout::reader::StreamReader reader(readerOptions);
    reader.Feed(stream, check);
    Require(reader.Finish(check) == rasterout::reader::ReadStatus::kDone);
  }
  return 0;
}
