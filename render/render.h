// The render library: image rows in, the printer's command stream out.
// Rows are separated into the print mode's inks, halftoned per plane by
// error diffusion, packed and handed to the module from one thread in its
// calling order; each chunk the module hands out goes to the caller's sink
// at once.  The stream depends only on the rows and the settings, never on
// the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "render/print_mode.h"
#include "render/scale.h"

namespace rasterout::render {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Receives each chunk the module hands out, in stream order, as soon as it is handed out.
// Returns false when the device cannot take it (the job then fails with Error).
using ChunkSink = std::function<bool(const std::uint8_t *data, std::size_t size)>;

// Rgb8: 3 bytes a pixel; Gray8: 1 byte, 0 black, 255 white.
// Tones8: already separated, one byte of ink coverage a dot (0 none, 255 full)
// for each plane in the mode's colour order, plane after plane: a row is
// widthDots x planes bytes.
enum class PixelFormat { Rgb8, Gray8, Tones8 };

// Called for each row once the module has taken it, on the thread that
// called WriteRow or EndPage, in row order: the row's number in its page and
// its halftoned levels, one byte a dot, one pointer per plane.
using RowDone = std::function<void(std::int32_t row, const std::uint8_t *const *levels)>;

struct JobSettings {
  ModeOptions mode;                   // print mode code, level, variant, resolution, form-feed mode
  std::uint16_t pageOptionCode = 10;  // each page's option code
  int threads = 0;                    // 0: DefaultThreadCount()
  RowDone rowDone;                    // optional
};

struct JobStats {
  std::int32_t pages = 0;         // pages ended
  std::uint64_t streamBytes = 0;  // bytes handed to the sink
  std::uint64_t rawBytes = 0;     // the packed plane lines handed to the module
  double moduleSeconds = 0;       // wall time inside the module's calls (the sink's not counted)
};

// A line is at most this many dots wide (a plane line's width is 16-bit).
inline constexpr std::int32_t kMaxLineWidth = 32767;

// One module session: opens it and sets the job up in the constructor (throws Error with a
// message naming the cause: a mode job setup refuses, out of memory, ...). The destructor
// closes the session whatever state it is in (so destroying a job mid-page is a cancel, with
// nothing leaked).
class PrintJob {
 public:
  PrintJob(const JobSettings &settings, ChunkSink sink);
  ~PrintJob();
  PrintJob(const PrintJob &) = delete;
  PrintJob &operator=(const PrintJob &) = delete;

  void StartPage(std::int32_t widthDots, std::int32_t heightDots, PixelFormat format);
  void WriteRow(const std::uint8_t *pixels);  // one row of widthDots pixels, top to bottom
  // The next row, made by `makeRow` into a buffer of one row, on any of the
  // job's threads, possibly after this returns (it must hold what it needs).
  void WriteRowWith(std::function<void(std::uint8_t *pixels)> makeRow);
  void EndPage();  // after exactly heightDots rows
  void Finish();   // ends the job (sequence B's job end); no page after it

  const PrintMode &Mode() const;  // the planes, their coding and colour order
  JobStats Stats() const;
  int Threads() const;  // the threads that render rows, at least 1

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A PNG image as a page: read row by row and, with `fit`, scaled to the
// paper at the mode's resolution.  The constructor reads the header only
// (the whole image when it is interlaced) and throws Error naming the file
// and the cause: unreadable, not a PNG, corrupt, or wider than a line.
class ImagePage {
 public:
  ImagePage(const std::string &path, const std::optional<Paper> &fit, const ModeOptions &mode);
  ~ImagePage();
  ImagePage(const ImagePage &) = delete;
  ImagePage &operator=(const ImagePage &) = delete;

  std::int32_t Width() const;
  std::int32_t Height() const;
  // The next Rgb8 row, Width() * 3 bytes; exactly Height() times (with
  // NextRowTask).
  void NextRow(std::uint8_t *rgb);
  // Reads what the next row needs and returns what makes it, for
  // PrintJob::WriteRowWith.
  std::function<void(std::uint8_t *rgb)> NextRowTask();

 private:
  friend void PrintImagePage(PrintJob &job, ImagePage &page);
  struct State;
  std::unique_ptr<State> state_;
};

// The size in dots of the page an image makes, from its header alone;
// throws Error as ImagePage does.
DotSize ImagePageSize(const std::string &path, const std::optional<Paper> &fit, const ModeOptions &mode);

// Prints `page` as the next page of `job`: StartPage, every row, EndPage.
void PrintImagePage(PrintJob &job, ImagePage &page);

}  // namespace rasterout::render
