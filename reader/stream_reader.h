// Reading a printer command stream in pieces: the caller feeds bytes as they
// come, in pieces of any size, and the reader hands each unit it completes
// (a command, a page start, a band with its lines decoded, a page end) to an
// event sink, or stops at the first violation with the offset of the command
// at fault.  The events are the same however the stream is cut.
//
// Memory follows one band (its plane lines, at most 16 lines of 16384 bytes
// per plane) and one page's settings, never the stream's size: nothing read
// is trusted before it is checked against the bytes it announces, and no line
// is decoded past the widest line a plane can carry.
//
// The reader is the oracle the writer is checked against: it is written from
// the wire format alone and shares no code with the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rasterout::reader {

// The widest line any plane coding can carry: 32767 pixels of 4 bits.
inline constexpr std::int32_t kMaxPixelsPerLine = 32767;
inline constexpr std::int32_t kMaxLineBytes = (kMaxPixelsPerLine * 4 + 7) / 8;  // 16384

// One plane of a print mode, as the stream must carry it.
struct PlaneFacts {
  std::int32_t bitsPerPixel = 1;
  std::int32_t levels = 2;
  bool packed = false;  // six levels, three pixels to a byte before compression
  char letter = '?';    // its ink in the colour order
};

// What a print mode makes the stream carry: the reader's expectations when
// a mode is given.  name is how messages call the mode.
struct ModeFacts {
  std::string name;
  std::int32_t bandHeight = 8;
  std::string colorOrder;
  bool deviceBlock = false;
  std::vector<PlaneFacts> planes;
};

// The first violation: the byte offset of the command at fault (or of the
// end of the stream), the command ("ESC ( N", or empty when no command could
// be framed) and what was expected and found.
struct StreamError {
  std::uint64_t offset = 0;
  std::string command;
  std::string message;
};

// One command as read.
struct Command {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // all of its bytes, from 1B on
  char letter = 0;
  std::int32_t page = 0;         // counted from 1
  std::int32_t value = 0;        // J band height; m flag; r option byte; e count
  std::string colorOrder;        // L
  std::int64_t band = 0;         // N: the band's index in the page's band grid, from 0
  std::int32_t plane = 0;        // N: the plane, from 0
  char ink = 0;                  // N: the plane's letter in the page's colour order
  std::uint32_t length = 0;      // N: its 32-bit length field
  std::int32_t longestLine = 0;  // N: decoded bytes of its longest line
};

// One page's settings and, as the page is read, its totals.
struct PageInfo {
  std::int32_t number = 0;   // counted from 1
  std::uint64_t offset = 0;  // of its ESC ( I
  std::uint64_t bytes = 0;   // up to the next page or the end of the stream (set at its end)
  std::int32_t bandHeight = 0;
  bool deviceBlock = false;
  std::int32_t pageOption = -1;  // parameter byte of ESC ( r; -1: none
  std::string colorOrder;        // empty until the page's first band
  std::int32_t bandsWritten = 0;
  std::int64_t bandsSkipped = 0;               // skips before inked bands, in bands
  std::vector<std::uint64_t> planeBytes;       // bytes of the plane's ESC ( N commands
  std::vector<std::int32_t> planeLongestLine;  // decoded bytes of the plane's longest line

  // Raster lines up to the end of the last written band.
  std::int64_t Lines() const { return (bandsSkipped + bandsWritten) * bandHeight; }
};

// One inked band: per plane, its bandHeight lines with PackBits undone (still
// six-level packed for packed planes).  An empty plane has empty lines.
struct Band {
  std::int64_t index = 0;  // in the page's band grid: index * height is its first line
  std::int32_t height = 0;
  std::vector<std::uint64_t> planeOffset;                     // of each plane's ESC ( N
  std::vector<std::vector<std::vector<std::uint8_t>>> lines;  // [plane][line], when decoding
  std::vector<std::vector<std::int32_t>> lineBytes;           // [plane][line], always

  std::int32_t Planes() const { return static_cast<std::int32_t>(planeOffset.size()); }
  std::int64_t FirstLine() const { return index * height; }
};

// What the reader hands out.  Every function is called in stream order and
// may be left as it is; the records passed live until the function returns.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Every command, once all of its bytes are read and checked.
  virtual void OnCommand(const Command &) {}
  // A page whose header and page option are read, before its first band.
  virtual void OnPageStart(const PageInfo &) {}
  // The whole ESC ( U command, from 1B on.
  virtual void OnDeviceBlock(const PageInfo &, std::span<const std::uint8_t>) {}
  virtual void OnSkip(const PageInfo &, std::int32_t /*bands*/) {}
  virtual void OnBand(const PageInfo &, const Band &) {}
  virtual void OnPageEnd(const PageInfo &) {}
  // The stream ended well: bytes read in all, pages read.
  virtual void OnEnd(std::uint64_t /*bytes*/, std::int32_t /*pages*/) {}
};

struct ReaderOptions {
  // When set, the stream must agree with the mode (band height, colour order,
  // device block) and its lines must fit each plane's coding.
  const ModeFacts *mode = nullptr;
  // When false, bands carry line lengths only; the checks are the same.
  bool decodeLines = true;
};

enum class ReadStatus { kMore, kPaused, kDone, kFailed };

// One stream being read.  Not shared between threads; any number of readers
// may run at once.
class StreamReader {
 public:
  explicit StreamReader(ReaderOptions options = {});

  // Reads the next piece of the stream (any size, 0 included) and hands out
  // the events it completes.  kMore: well formed so far, the whole piece
  // read; kPaused: the sink called Pause(), and only Consumed() bytes of the
  // piece were read (feed the rest next); kFailed: Error() says why, and
  // every later call returns kFailed at once.
  ReadStatus Feed(std::span<const std::uint8_t> bytes, EventSink &sink);

  // Called from a sink's function: Feed returns after the event, so that a
  // caller can take one unit at a time (two streams side by side).
  void Pause() { pause_ = true; }
  std::size_t Consumed() const { return consumed_; }

  // The stream has ended: checks that it ended between commands and pages,
  // hands out the last page end and OnEnd.  kDone or kFailed.
  ReadStatus Finish(EventSink &sink);

  const StreamError &Error() const { return error_; }
  std::uint64_t Offset() const { return offset_; }  // bytes fed so far

 private:
  enum class Framing { kStart, kLetter, kLength, kParameters, kBandMarker, kRecords };
  enum class Page { kNone, kBandHeight, kDeviceFlag, kDeviceBlock, kBody };
  enum class Record { kHeader, kLiteral, kRepeatByte };

  void Fail(std::uint64_t offset, std::string command, std::string message);
  void Disagree(const std::string &what);
  void Unexpected(const std::string &expected);
  std::size_t FrameHead(const std::uint8_t *data, std::size_t size);
  void HeaderComplete();
  void TakeCommand(EventSink &sink);
  void StartPage();
  void AnnouncePage(EventSink &sink);
  void EndPage(EventSink &sink);
  void TakeBody(EventSink &sink);
  void StartBandData();
  std::size_t TakeRecords(const std::uint8_t *data, std::size_t size);
  void EndBandData(EventSink &sink);
  void Report(Command &command, EventSink &sink);

  std::string PlaneText() const;

  ReaderOptions options_;
  EventSink *sink_ = nullptr;  // of the call in progress
  StreamError error_;
  bool failed_ = false;
  bool finished_ = false;
  bool pause_ = false;
  std::size_t consumed_ = 0;
  std::uint64_t offset_ = 0;

  // The command being framed.
  Framing framing_ = Framing::kStart;
  std::uint64_t commandOffset_ = 0;
  std::uint8_t head_[7] = {};
  std::size_t headBytes_ = 0;
  char letter_ = 0;
  std::string name_;
  std::uint32_t length_ = 0;
  std::uint32_t taken_ = 0;  // parameter bytes read so far
  std::vector<std::uint8_t> parameters_;

  // The band data command being read.
  Record record_ = Record::kHeader;
  std::int32_t plane_ = 0;
  std::int32_t cap_ = kMaxLineBytes;
  bool packed_ = false;
  std::int32_t runLeft_ = 0;  // literal bytes still to come
  std::int32_t repeat_ = 0;   // copies of the byte to come
  std::int32_t terminators_ = 0;
  std::int32_t lineBytes_ = 0;
  std::int32_t longest_ = 0;
  bool endsWithTerminator_ = false;

  // The page being read.
  Page page_ = Page::kNone;
  PageInfo info_;
  std::int32_t pages_ = 0;
  bool announced_ = false;
  bool bodyStarted_ = false;
  std::int64_t bandIndex_ = 0;
  std::int32_t planeInBand_ = 0;
  bool bandHasData_ = false;
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::uint64_t skipRunOffset_ = kNone;  // of the first skip not yet followed by a band
  std::int32_t lastSkip_ = 0;
  std::uint64_t colorOrderOffset_ = kNone;
  Band band_;
};

// "ESC ( N" for 'N'.
std::string CommandName(char letter);

}  // namespace rasterout::reader
