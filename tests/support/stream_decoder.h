// The tests' view of a printer command stream: whole decoded pages, read
// through the stream reader (which shares no code with the module, so it is
// the reference the module's output is checked against).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rasterout.h"

namespace rasterout::testing {

struct DecodedPage {
  int bandHeight = 0;
  bool hasDeviceBlock = false;
  std::vector<std::uint8_t> deviceBlock;  // the whole 1600-byte ESC ( U command
  int pageOption = -1;                    // the parameter byte after 62, -1 when absent
  std::string colorOrder;                 // letters of ESC ( L, empty when absent
  int bandsWritten = 0;
  std::vector<std::int64_t> skips;  // the counts of the ESC ( e commands, in order
  // planes[p][y]: the decoded bytes of raster line y of plane p (PackBits
  // undone; still six-level packed for packed planes).  Lines of written
  // bands without data are absent.
  std::vector<std::map<std::int64_t, std::vector<std::uint8_t>>> planes;
};

struct DecodedStream {
  std::string error;  // empty when the stream is well formed
  std::vector<DecodedPage> pages;
};

// Decodes a whole stream.  Any departure from the wire format or the page
// structure ends decoding with `error` naming the offset, the command and
// the fault; the pages read before it are kept.
DecodedStream DecodeStream(const std::vector<std::uint8_t> &stream);

// Six-level bytes back to line bytes of two 4-bit levels: each pair of
// packed bytes gives three line bytes.  A final single byte gives its
// three pixels.
std::vector<std::uint8_t> UnpackSixLevel(const std::vector<std::uint8_t> &packed);

// The concatenation of a chunk list's chunks.
std::vector<std::uint8_t> Concatenate(const ChunkList &list);

}  // namespace rasterout::testing
