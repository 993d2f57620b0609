// Raster line submission: each inked plane line is trimmed, packed where
// its plane asks for it, compressed and stored in its band slot.
#include <cstring>

#include "engine/bands.h"
#include "engine/session.h"
#include "raster/raster.h"

namespace rasterout {
namespace {

// The considered range of a plane line, or false when the plane is to be
// skipped.  The range must lie inside the line: negative margins, or
// margins that leave less than nothing, would make the trimmer read
// outside the caller's pixels.
bool ConsideredRange(const PlaneLine &line, std::int16_t *start, std::int16_t *count) {
  if (line.pixels == nullptr || line.leftMargin == line.width) return false;
  if (line.leftMargin < 0 || line.rightMargin < 0) return false;
  const std::int32_t pixels = std::int32_t{line.width} - line.rightMargin - line.leftMargin;
  if (pixels < 0) return false;
  *start = line.leftMargin;
  *count = static_cast<std::int16_t>(pixels);
  return true;
}

// Encodes one trimmed plane line at `out` and returns its length.  A plain
// line is a zero run for the blank bytes before the span, the first edge
// byte, the whole bytes and the last edge byte, each edge byte a record of
// its own.  A six-level line is a zero run standing for the packed groups
// before the span, then the packed span compressed.  Either way the result
// stays within a line slot (kLongestEncodedLine).
std::int16_t EncodePlaneLine(OutputContext *context, std::int16_t plane, const std::uint8_t *pixels,
                             std::int16_t firstByte, std::int16_t wholeBytes, const EdgeBytes &edges,
                             std::uint8_t *out) {
  std::int32_t length = 0;
  const auto path = static_cast<CodePath>(context->codePath);
  if (context->planeEncoding[plane] == kEncodingSixLevel) {
    const std::int16_t leadBytes = static_cast<std::int16_t>(2 * (firstByte / 3));
    const std::int16_t lineBytes = static_cast<std::int16_t>(wholeBytes + 1 + (edges.last != 0 ? 1 : 0));
    std::uint8_t *packed = context->encodeBuffer + leadBytes;
    const std::int16_t packedBytes =
        PackSixLevelLineOn(path, packed, pixels + firstByte, lineBytes, &edges, firstByte);
    if (leadBytes > 0) length += CompressZeros(out, leadBytes);
    length += CompressRunsOn(path, out + length, packed, packedBytes);
  } else {
    if (firstByte > 0) length += CompressZeros(out, firstByte);
    length += CompressRunsOn(path, out + length, &edges.first, 1);
    if (wholeBytes > 0) length += CompressRunsOn(path, out + length, pixels + firstByte + 1, wholeBytes);
    if (edges.last != 0) length += CompressRunsOn(path, out + length, &edges.last, 1);
  }
  return static_cast<std::int16_t>(length);
}

}  // namespace

std::int16_t ProduceLines(OutputContext *context, const RasterLineSet *lineSet, ChunkList **listOut) {
  StartBandOutput(context);
  ChunkNode *node = &context->headChunk;
  context->currentLine = lineSet->lineNumber;
  bool lineSetHasInk = false;

  // Trimming reads each plane line at both ends before it reads it through
  // from the front; asking for every line's last bytes first lets those
  // cache misses overlap instead of waiting for each other.
  for (std::int16_t plane = 0; plane < context->planeCount; ++plane) {
    const PlaneLine &line = lineSet->planes[plane];
    if (line.pixels != nullptr && line.width > 0)
      __builtin_prefetch(line.pixels + (std::int32_t{line.width} * context->bitsPerPixel - 1) / 8);
  }

  for (std::int16_t plane = 0; plane < context->planeCount; ++plane) {
    const PlaneLine &line = lineSet->planes[plane];
    std::int16_t start = 0;
    std::int16_t count = 0;
    if (!ConsideredRange(line, &start, &count)) continue;
    EdgeBytes edges{};
    if (TrimLineToBytesOn(static_cast<CodePath>(context->codePath), line.pixels, context->bitsPerPixel,
                          &start, &count, &edges) != 0 ||
        edges.first == 0) {
      continue;
    }

    // Line numbers are any 32-bit values: their difference needs 64 bits.
    std::int64_t delta = std::int64_t{context->currentLine} - context->lastLine;
    if (context->firstLinePending == 1) {
      delta += 1;
      context->firstLinePending = 0;
    }
    if (delta != 0) {
      node = AdvanceBands(context, node, delta);
      if (node == nullptr) return OUTPUT_STATUS_NO_MEMORY;
      context->lastLine = lineSet->lineNumber;
    }
    // A band whose flush ran out of memory is still full; it goes out
    // before anything else is stored in it.
    if (context->bandLine >= context->bandHeight) {
      node = FlushBand(context, node);
      if (node == nullptr) return OUTPUT_STATUS_NO_MEMORY;
    }
    lineSetHasInk = true;

    const std::int16_t length =
        EncodePlaneLine(context, plane, line.pixels, start, count, edges, context->streamCursor);
    BandStore &store = context->bandStore[plane];
    std::memcpy(store.lineSlot[context->bandLine], context->streamCursor, static_cast<std::size_t>(length));
    store.lineLength[context->bandLine] = length;
    context->planeHasData[plane] = 1;
  }

  if (lineSetHasInk) {
    context->bandLine = static_cast<std::int16_t>(context->bandLine + 1);
    if (context->bandLine == context->bandHeight) {
      node = FlushBand(context, node);
      if (node == nullptr) return OUTPUT_STATUS_NO_MEMORY;
    }
  }

  ListChain(&context->headChunk, context->chunkArray, context->outputResult->list);
  *listOut = context->outputResult->list;
  return OUTPUT_STATUS_DONE;
}

}  // namespace rasterout
