// Reading a printer command stream as the module writes it: the command
// framing, the fixed commands, the band data records and the page
// structure, with the first violation reported by its byte offset.
//
// Nothing read from the stream is trusted before it is checked against the
// bytes left, and no line is decoded past a fixed cap, so any input, however
// short or hostile, is read in bounded memory and time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "render/print_mode.h"

namespace rasterout::tool {

using render::DescribePrintMode;
using render::ModeOptions;
using render::OptionsText;
using render::PlaneCoding;
using render::PrintMode;

// The widest line any plane coding can carry: 32767 pixels of 4 bits.
inline constexpr std::int32_t kMaxPixelsPerLine = 32767;
inline constexpr std::int32_t kMaxLineBytes = (kMaxPixelsPerLine * 4 + 7) / 8;  // 16384

// The first violation found: where (byte offset of the command, or of the
// end of the stream), which command ("ESC ( N", or empty when no command
// could be framed) and what was expected and found.
struct StreamError {
  std::size_t offset = 0;
  std::string command;
  std::string message;
};

// One command as read, for the listing.
struct Command {
  std::size_t offset = 0;
  std::size_t size = 0;  // all of its bytes, from 1B on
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

// Where one inked band's data lies in the stream.
struct BandData {
  std::int64_t index = 0;                // in the page's band grid: index * bandHeight is its first line
  std::vector<std::size_t> planeOffset;  // of each plane's ESC ( N command
};

struct PageInfo {
  std::size_t offset = 0;  // of its ESC ( I
  std::size_t bytes = 0;   // up to the next page or the end of the stream
  std::int32_t bandHeight = 0;
  bool deviceBlock = false;
  std::int32_t pageOption = -1;  // parameter byte of ESC ( r; -1: none
  std::string colorOrder;        // empty on a page without bands
  std::int32_t bandsWritten = 0;
  std::int64_t bandsSkipped = 0;               // skips before inked bands, in bands
  std::vector<std::uint64_t> planeBytes;       // bytes of the plane's ESC ( N commands
  std::vector<std::int32_t> planeLongestLine;  // decoded bytes of the plane's longest line
  std::vector<BandData> bands;

  // Raster lines up to the end of the last written band.
  std::int64_t Lines() const { return (bandsSkipped + bandsWritten) * bandHeight; }
};

struct StreamInfo {
  std::vector<PageInfo> pages;
  bool valid = false;
  StreamError error;  // when not valid
};

// Reads the whole stream.  When mode is given, the stream must also agree
// with it (band height, colour order, device block) and its lines must fit
// the mode's plane coding; otherwise only the wire format and the page
// structure are checked.  onCommand, when set, sees every command read
// before the first violation, in stream order.
StreamInfo ReadStream(const std::uint8_t *data, std::size_t size, const PrintMode *mode,
                      const std::function<void(const Command &)> &onCommand);

// Decodes the band data command at offset (already read by ReadStream) into
// bandHeight lines of PackBits-decoded bytes; an empty plane gives empty
// lines.  Throws std::runtime_error if the command is malformed after all.
std::vector<std::vector<std::uint8_t>> DecodeBandData(const std::uint8_t *data, std::size_t size,
                                                      std::size_t offset, std::int32_t bandHeight);

// Turns one decoded line of a plane into pixel levels: plain planes by their
// bits per pixel, packed planes by undoing the six-level packing (two bytes
// give six levels; a last odd byte gives three).
std::vector<std::uint8_t> LinePixels(const std::vector<std::uint8_t> &line, const PlaneCoding &coding);

// Pixels that a decoded line of the given number of bytes holds.
std::int64_t PixelsOfLineBytes(std::int64_t bytes, const PlaneCoding &coding);

// "ESC ( N" for 'N'.
std::string CommandName(char letter);

}  // namespace rasterout::tool
