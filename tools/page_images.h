// The images of one decoded page: per plane a PGM (the levels as they are)
// and a PNG (levels as grey), and a colour preview of all planes, written a
// row at a time so that a page of any height takes the memory of a few
// hundred rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inspect_options.h"
#include "output_file.h"
#include "png_write.h"
#include "reader/stream_reader.h"
#include "render/worker_pool.h"

namespace rasterout::tool {

class PageImages {
 public:
  // Opens the files of page `page` (from 1), width x height pixels, in the
  // folders the options name; a page without pixels gets PGM files of 0
  // rows and no PNG.  The PNG files are compressed as tasks of the pool.
  // Throws std::runtime_error naming the file.
  PageImages(const InspectOptions &options, const reader::ModeFacts &mode, std::size_t page,
             std::int32_t width, std::int64_t height, render::WorkerPool &pool);
  ~PageImages();
  PageImages(const PageImages &) = delete;
  PageImages &operator=(const PageImages &) = delete;

  // The row buffer of a plane: its levels, width bytes, to fill before WriteRow.
  std::vector<std::uint8_t> &Row(std::size_t plane) { return rows_[plane]; }
  void ClearRows();
  // Writes the rows as the next row of every file.
  void WriteRow();
  // After the last row: the files appear whole, or an exception says why.
  void Finish();

 private:
  // The PNG files of a page are written a band of rows at a time, each file
  // a task of the pool, while the next band is decoded into the other
  // buffer; the writers share nothing but the band, which they only read.
  static constexpr std::size_t kBandRows = 128;

  void WriteBand();
  void JoinWriters();
  void WritePlaneBand(std::size_t p);
  void BlendPreviewBand();
  void WritePreviewBand();

  const reader::ModeFacts &mode_;
  std::int32_t width_;
  std::vector<std::unique_ptr<OutputFile>> pgm_;
  std::vector<std::unique_ptr<PngWriter>> png_;
  std::unique_ptr<PngWriter> preview_;
  std::vector<std::vector<std::uint8_t>> rows_;
  std::vector<std::vector<std::uint8_t>> band_;  // kBandRows rows per plane, being decoded
  std::size_t bandRows_ = 0;
  std::vector<std::vector<std::uint8_t>> written_;  // the band the writers read
  std::size_t writtenRows_ = 0;
  render::WorkerPool &pool_;
  std::vector<std::uint8_t> colours_;  // the preview's rows of the band being written
};

}  // namespace rasterout::tool
