// Plain references for the raster encoders; see raster_reference.h.
#include "support/raster_reference.h"

#include <cassert>
#include <cstdlib>
#include <random>
#include <string>

namespace rasterout::testing {

std::uint32_t RandomTestSeed() {
  // A value that is no number makes std::stoul throw, which stops a mistyped seed from being
  // replaced by a random one.
  if (const char *text = std::getenv("RASTEROUT_TEST_SEED"))
    return static_cast<std::uint32_t>(std::stoul(text));
  return std::random_device{}();
}

std::vector<std::uint8_t> HexBytes(const char *text) {
  std::vector<std::uint8_t> bytes;
  std::string digits;
  for (const char *c = text;; ++c) {
    // The terminator counts as a separator too, so the last byte is stored before the loop ends.
    // Repeated spaces find `digits` empty and add nothing.
    if (*c == ' ' || *c == '\0') {
      if (!digits.empty()) bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
      digits.clear();
      if (*c == '\0') break;
    } else {
      digits += *c;
    }
  }
  return bytes;
}

// ---- PackBits ------------------------------------------------------------

std::vector<std::uint8_t> DecodePackBits(const std::uint8_t *data, std::size_t size) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  while (i < size) {
    const int header = data[i++];
    if (header == 128) continue;
    if (header < 128) {
      for (int copied = 0; copied <= header && i < size; ++copied) out.push_back(data[i++]);
    } else if (i < size) {
      const std::uint8_t value = data[i++];
      // Header 129 gives 128 copies and 255 gives 2, the longest and shortest repeats.
      for (int repeated = 0; repeated < 257 - header; ++repeated) out.push_back(value);
    }
  }
  return out;
}

// Takes the input one run of equal bytes at a time. Single bytes and pairs join an open literal
// record; a run of three or more closes it. With no literal open, a pair becomes a repeat record.
// Thus A A B C C gives FF A, then 02 B C C: the first pair has no literal to join, while the
// second joins the one B opened.
std::vector<std::uint8_t> ReferenceCompressRuns(const std::vector<std::uint8_t> &in) {
  std::vector<std::uint8_t> out;
  bool literalOpen = false;
  std::size_t header = 0;  // index of the open literal record's header
  std::size_t i = 0;
  while (i < in.size()) {
    const std::uint8_t v = in[i];
    int run = 0;
    while (i < in.size() && in[i] == v) {
      ++run;
      ++i;
    }
    if (literalOpen && run == 1) {
      out.push_back(v);
      ++out[header];
      // Header 127 means 128 bytes, the most a literal can hold, so the next single byte must open
      // a new record.
      if (out[header] == 127) literalOpen = false;
      continue;
    }
    if (literalOpen && run == 2) {
      // Header 125 stands for 126 bytes. From there on the pair starts a literal of its own with
      // header 1, which stays open for what follows.
      if (out[header] >= 125) {
        header = out.size();
        out.push_back(1);
      } else {
        out[header] = static_cast<std::uint8_t>(out[header] + 2);
      }
      out.push_back(v);
      out.push_back(v);
      continue;
    }
    literalOpen = false;
    // Long runs are cut into repeats of 128. A run of 300 leaves 44, written with header 213; a
    // run of 129 leaves one byte, which opens a literal below.
    while (run > 128) {
      out.push_back(0x81);
      out.push_back(v);
      run -= 128;
    }
    if (run >= 2) {
      out.push_back(static_cast<std::uint8_t>(257 - run));
      out.push_back(v);
    } else {
      literalOpen = true;
      header = out.size();
      out.push_back(0);
      out.push_back(v);
    }
  }
  return out;
}

// Steps from header to header without looking at the data between. Unlike decoding, it reports a
// skipped 128 as well, and a final record cut short still contributes its header.
std::vector<std::uint8_t> PackBitsHeaders(const std::vector<std::uint8_t> &data) {
  std::vector<std::uint8_t> headers;
  std::size_t i = 0;
  while (i < data.size()) {
    const int header = data[i];
    headers.push_back(data[i]);
    if (header < 128)
      i += static_cast<std::size_t>(header) + 2;
    else if (header > 128)
      i += 2;
    else
      i += 1;
  }
  return headers;
}

// ---- Packed pixel lines ------------------------------------------------------

int PixelAt(const std::vector<std::uint8_t> &line, int bitsPerPixel, int i) {
  // The pixel width must divide 8 evenly. With 2-bit pixels, pixel 5 is slot 1 of byte 1, so the
  // shift is 8 - 2 * 2 = 4. An index past the line's end makes at() throw.
  const int perByte = 8 / bitsPerPixel;
  const int byte = line.at(static_cast<std::size_t>(i / perByte));
  const int shift = 8 - bitsPerPixel * (i % perByte + 1);
  return (byte >> shift) & ((1 << bitsPerPixel) - 1);
}

void SetPixel(std::vector<std::uint8_t> &line, int bitsPerPixel, int i, int value) {
  const int perByte = 8 / bitsPerPixel;
  std::uint8_t &byte = line.at(static_cast<std::size_t>(i / perByte));
  const int shift = 8 - bitsPerPixel * (i % perByte + 1);
  // The mask protects the neighbouring pixels in the byte and drops bits of `value` that are wider
  // than a pixel.
  const int mask = ((1 << bitsPerPixel) - 1) << shift;
  byte = static_cast<std::uint8_t>((byte & ~mask) | ((value << shift) & mask));
}

ReferenceSpan ReferenceInkedSpan(const std::vector<std::uint8_t> &line, int bitsPerPixel, int start,
                                 int count) {
  ReferenceSpan span{false, 0, 0};
  for (int i = start; i < start + count; ++i) {
    if (PixelAt(line, bitsPerPixel, i) == 0) continue;
    // `first` is set once, while `last` moves with each inked pixel; both are inclusive.
    if (!span.inked) span.first = i;
    span.inked = true;
    span.last = i;
  }
  return span;
}

// ---- Six-level packing ---------------------------------------------------------

namespace {

// What a group has gathered for one output byte: per pixel slot its high
// part and its two-bit digit field.
struct OutputByteState {
  int high[3] = {0, 0, 0};
  int field[3] = {0, 0, 0};
};
// Three input bytes carry six pixels, and each output byte takes three of them.
struct GroupState {
  OutputByteState byte[2];
};

// Pixel 2 * (position - 1) and the one after it; pixel p belongs to output
// byte p / 3, slot p % 3.
void Place(GroupState &group, std::uint8_t x, int position) {
  const int high = x >> 4, low = x & 15;
  // An out-of-range half clears one whole output byte, whatever the position, and neither pixel of
  // this input byte is placed. The high half is tested first, so 0x77 clears only byte 0. Bytes
  // placed later can still fill the cleared slots.
  if (high > 5) {
    group.byte[0] = OutputByteState{};
    return;
  }
  if (low > 5) {
    group.byte[1] = OutputByteState{};
    return;
  }
  int pixel = 2 * (position - 1);
  for (const int level : {high, low}) {
    const int h = level >= 3 ? 1 : 0;
    group.byte[pixel / 3].high[pixel % 3] = h;
    // Level 4 splits into high part 1 and digit 1. Position 2 holds pixels 2 and 3, so it
    // straddles both output bytes.
    group.byte[pixel / 3].field[pixel % 3] = level - 3 * h;
    ++pixel;
  }
}

// The base-3 value of the digit fields; a field of 3 is no digit and the
// value is FF.
int Value(const OutputByteState &state) {
  for (const int f : state.field)
    if (f == 3) return 0xFF;
  return 9 * state.field[0] + 3 * state.field[1] + state.field[2];
}

std::uint8_t Form(const OutputByteState &state, int value) {
  // A value of at most 26 fits the low five bits, leaving bits 7 to 5 for the high parts. FF sets
  // all bits.
  return static_cast<std::uint8_t>(value | state.high[0] << 7 | state.high[1] << 6 | state.high[2] << 5);
}

// Encodes one group and leaves, as the packer does, the translated values
// in place of the digit fields.
void Encode(GroupState &group, std::uint8_t x1, std::uint8_t x2, std::uint8_t x3, std::uint8_t result[2]) {
  group = GroupState{};
  Place(group, x1, 1);
  Place(group, x2, 2);
  Place(group, x3, 3);
  for (int b = 0; b < 2; ++b) {
    const int value = Value(group.byte[b]);
    assert(value <= 26);
    result[b] = Form(group.byte[b], value);
    // These fields are base-4 pieces of the value, no longer base-3 digits: 15 leaves 0, 3, 3. The
    // edge patch in ReferencePackSixLevel starts from them, so this step affects its result.
    group.byte[b].field[0] = (value >> 4) & 3;
    group.byte[b].field[1] = (value >> 2) & 3;
    group.byte[b].field[2] = value & 3;
  }
}

}  // namespace

std::vector<std::uint8_t> ReferencePackSixLevel(const std::uint8_t *in, int count, std::uint8_t edgeFirst,
                                                std::uint8_t edgeLast, int firstByteIndex) {
  std::vector<std::uint8_t> out;
  // The line is shifted by k zero bytes to fall on a group boundary: index 4 with 7 bytes gives k
  // = 1 and n = 8.
  const int k = firstByteIndex % 3;
  const int n = count + k;
  // Byte j from the first group's start, as the line holds it (raw) or with
  // the edge bytes in place of the line's first and last bytes.
  auto raw = [&](int j) -> std::uint8_t {
    const int index = j - k;
    if (index < 0 || index >= count) return 0;
    if (index == 0) return edgeFirst;
    return in[index];
  };
  auto edged = [&](int j) -> std::uint8_t {
    // A zero edgeLast leaves the line's own last byte in force. In a one-byte line edgeFirst takes
    // precedence.
    if (count >= 2 && j - k == count - 1 && edgeLast != 0) return edgeLast;
    return raw(j);
  };

  GroupState group;
  std::uint8_t pair[2];
  // Only a blank line shorter than a group yields nothing; otherwise the first group gives both
  // bytes, even if zero.
  if (n < 3 && edged(0) == 0 && edged(1) == 0 && edged(2) == 0) return out;
  Encode(group, edged(0), edged(1), edged(2), pair);
  out.push_back(pair[0]);
  out.push_back(pair[1]);
  if (n <= 3) return out;

  const int wholeGroups = n / 3;
  for (int g = 1; g < wholeGroups; ++g) {
    Encode(group, raw(3 * g), raw(3 * g + 1), raw(3 * g + 2), pair);
    out.push_back(pair[0]);
    out.push_back(pair[1]);
  }
  const int endStart = 3 * wholeGroups;
  switch (n % 3) {
    case 0:
      // The last whole group was encoded with the line's own last byte. Its second output byte is
      // now formed again over the leftover state, and the first stays as written. Slots that an
      // out-of-range edge byte fails to overwrite keep their translated fields, so a leftover 3
      // gives FF.
      if (edgeLast != 0) {
        Place(group, raw(n - 2), 2);
        Place(group, edgeLast, 3);
        out.back() = Form(group.byte[1], Value(group.byte[1]));
      }
      break;
    case 1:
      // One byte holds pixels 0 and 1, both in the first output byte, so there is no second one to
      // write.
      if (edged(endStart) != 0) {
        Encode(group, edged(endStart), 0, 0, pair);
        out.push_back(pair[0]);
      }
      break;
    case 2:
      if (edged(endStart) != 0 || edged(endStart + 1) != 0) {
        Encode(group, edged(endStart), edged(endStart + 1), 0, pair);
        out.push_back(pair[0]);
        // Only pixel 3 reaches the second output byte, which is dropped when zero.
        if (pair[1] != 0) out.push_back(pair[1]);
      }
      break;
  }
  return out;
}

}  // namespace rasterout::testing
