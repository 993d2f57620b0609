#include "support/stream_decoder.h"

#include <sstream>

#include "support/raster_reference.h"

namespace rasterout::testing {
namespace {

std::string At(std::size_t offset, const std::string &what) {
  std::ostringstream message;
  message << "offset " << offset << ": " << what;
  return message.str();
}

}  // namespace

std::vector<std::uint8_t> UnpackSixLevel(const std::vector<std::uint8_t> &packed) {
  // Byte layout: bits 7, 6, 5 are the high parts of three pixels, bits 4-0
  // the base-3 number of their digits; level = 3 * high + digit.
  std::vector<int> levels;
  for (std::uint8_t byte : packed) {
    const int value = byte & 0x1F;
    const int digits[3] = {value / 9, (value / 3) % 3, value % 3};
    for (int k = 0; k < 3; ++k) levels.push_back(3 * ((byte >> (7 - k)) & 1) + digits[k]);
  }
  while (levels.size() % 2 != 0) levels.push_back(0);
  std::vector<std::uint8_t> bytes;
  for (std::size_t k = 0; k < levels.size(); k += 2) {
    bytes.push_back(static_cast<std::uint8_t>(levels[k] << 4 | levels[k + 1]));
  }
  return bytes;
}

std::vector<std::uint8_t> Concatenate(const ChunkList &list) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < list.count; ++i) {
    const OutputChunk &chunk = list.chunks[i];
    out.insert(out.end(), chunk.data, chunk.data + chunk.length);
  }
  return out;
}

DecodedStream DecodeStream(const std::vector<std::uint8_t> &s) {
  DecodedStream result;
  std::size_t i = 0;
  DecodedPage *page = nullptr;
  std::int64_t band = 0;        // band index of the next band data
  std::size_t planeInBand = 0;  // planes of the current band seen so far

  auto fail = [&](std::size_t offset, const std::string &what) {
    result.error = At(offset, what);
    return result;
  };

  while (i < s.size()) {
    const std::size_t at = i;
    if (s.size() - i < 5 || s[i] != 0x1B || s[i + 1] != 0x28) return fail(at, "expected 1B 28 and a letter");
    const char letter = static_cast<char>(s[i + 2]);
    if (letter == 'N') {
      if (s.size() - i < 8) return fail(at, "truncated band data command");
      const std::uint32_t length = static_cast<std::uint32_t>(s[i + 3] | s[i + 4] << 8 | s[i + 5] << 16) |
                                   static_cast<std::uint32_t>(s[i + 6]) << 24;
      if (length < 1 || s.size() - (i + 7) < length) return fail(at, "band data length beyond the stream");
      if (s[i + 7] != 0x46) return fail(at, "band data does not start with 46");
      if (page == nullptr || page->colorOrder.empty()) return fail(at, "band data before the colour order");
      const std::size_t planes = page->colorOrder.size();
      // Split the records into lines at the 80 terminators.
      std::vector<std::vector<std::uint8_t>> lines;
      std::vector<std::uint8_t> current;
      std::size_t k = i + 8;
      const std::size_t end = i + 7 + length;
      while (k < end) {
        const std::uint8_t header = s[k];
        if (header == 0x80) {
          lines.push_back(current);
          current.clear();
          ++k;
        } else if (header < 0x80) {
          const std::size_t record = static_cast<std::size_t>(header) + 2;
          if (end - k < record) return fail(k, "literal record runs past the command");
          current.insert(current.end(), s.begin() + static_cast<std::ptrdiff_t>(k),
                         s.begin() + static_cast<std::ptrdiff_t>(k + record));
          k += record;
        } else {
          if (end - k < 2) return fail(k, "repeat record runs past the command");
          current.insert(current.end(), s.begin() + static_cast<std::ptrdiff_t>(k),
                         s.begin() + static_cast<std::ptrdiff_t>(k + 2));
          k += 2;
        }
      }
      if (!current.empty()) return fail(at, "records after the last terminator");
      if (length == 1) {
        if (!lines.empty()) return fail(at, "terminators in an empty band data command");
      } else if (lines.size() != static_cast<std::size_t>(page->bandHeight)) {
        return fail(at, "expected " + std::to_string(page->bandHeight) + " line terminators, found " +
                            std::to_string(lines.size()));
      }
      for (std::size_t j = 0; j < lines.size(); ++j) {
        if (!lines[j].empty()) {
          page->planes[planeInBand][band * page->bandHeight + static_cast<std::int64_t>(j)] =
              DecodePackBits(lines[j]);
        }
      }
      i = end;
      if (++planeInBand == planes) {
        planeInBand = 0;
        ++band;
        ++page->bandsWritten;
      }
      continue;
    }

    const std::size_t length = static_cast<std::size_t>(s[i + 3] | s[i + 4] << 8);
    if (s.size() - (i + 5) < length)
      return fail(at, std::string("ESC ( ") + letter + ": length beyond the stream");
    const std::uint8_t *p = &s[i + 5];
    if (planeInBand != 0) return fail(at, "a command inside a band's plane commands");
    switch (letter) {
      case 'I':
        if (length != 1 || p[0] != 1) return fail(at, "ESC ( I must be 01 00 01");
        result.pages.emplace_back();
        page = &result.pages.back();
        band = 0;
        break;
      case 'J':
        if (page == nullptr || length != 1 || (p[0] != 8 && p[0] != 16)) return fail(at, "bad ESC ( J");
        page->bandHeight = p[0];
        break;
      case 'm':
        if (page == nullptr || length != 1 || p[0] > 1) return fail(at, "bad ESC ( m");
        page->hasDeviceBlock = p[0] == 1;
        if (page->hasDeviceBlock) {
          const std::size_t next = i + 6;
          if (s.size() - next < 1600 || s[next + 2] != 'U' || s[next + 3] != 0x3B || s[next + 4] != 0x06) {
            return fail(next, "ESC ( m 01 must be followed by a 1600-byte ESC ( U");
          }
          page->deviceBlock.assign(s.begin() + static_cast<std::ptrdiff_t>(next),
                                   s.begin() + static_cast<std::ptrdiff_t>(next + 1600));
          i = next + 1600;
          continue;
        }
        break;
      case 'r':
        if (page == nullptr || length != 2 || p[0] != 0x62) return fail(at, "bad ESC ( r");
        page->pageOption = p[1];
        break;
      case 'e': {
        if (page == nullptr || length != 2) return fail(at, "bad ESC ( e");
        const int count = p[0] << 8 | p[1];
        if (count < 1 || count > 0x7FFF) return fail(at, "skip count outside 1..7FFF");
        page->skips.push_back(count);
        band += count;
        break;
      }
      case 'L':
        if (page == nullptr || !page->colorOrder.empty())
          return fail(at, "a second colour order on the page");
        if (length != 4 && length != 8) return fail(at, "colour order of neither 4 nor 8 letters");
        page->colorOrder.assign(reinterpret_cast<const char *>(p), length);
        page->planes.assign(length, {});
        break;
      default: return fail(at, std::string("unknown command ESC ( ") + letter);
    }
    i += 5 + length;
  }
  if (planeInBand != 0) return fail(s.size(), "stream ends inside a band");
  return result;
}

}  // namespace rasterout::testing
