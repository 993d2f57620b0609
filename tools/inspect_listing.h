// What `rasterout inspect` prints on standard output: one line per command
// for --list, a summary after each page and a last line for the stream.
#pragma once

#include <cstdint>
#include <string>

#include "reader/stream_reader.h"

namespace rasterout::tool {

// "      1234  ESC ( N  band 3 (lines 24-31) plane 0 C: ..."; bandHeight is
// the page's, for the band's lines.
void PrintCommand(const reader::Command &command, std::int32_t bandHeight);

// The page's settings, bands and per-plane bytes against its raw bytes.
// With a mode, a line's raw bytes are its pixels' bytes (six-level planes
// unpacked); without, its bytes with PackBits undone.
void PrintPageSummary(const reader::PageInfo &page, const reader::ModeFacts *mode);

// "NAME: valid, N pages, B bytes".
void PrintStreamSummary(const std::string &name, std::int32_t pages, std::uint64_t bytes);

}  // namespace rasterout::tool
