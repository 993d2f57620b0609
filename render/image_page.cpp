// ImagePage: a PNG read row by row, scaled to fit a paper when asked.
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "render/png_read.h"
#include "render/render.h"

namespace rasterout::render {

// The reader and the optional scaler behind one page. The scaler's row source refers to the
// reader, so both live in this heap object, and the reader is declared first so that it is
// destroyed last.
struct ImagePage::State {
  PngReader reader;
  std::optional<RowScaler> scaler;
  explicit State(const std::string &path) : reader(path) {}
};

namespace {

// The page size of an image, checked against the longest line.
DotSize PageSizeOf(const std::string &path, const PngReader &reader, const std::optional<Paper> &fit,
                   const ModeOptions &mode) {
  // Starts from one dot per pixel; only a given paper changes it. Both limits below are checked
  // before the constructor narrows the size to 32 bits for the scaler.
  DotSize size{reader.Width(), reader.Height()};
  if (fit) size = FitToPaper(reader.Width(), reader.Height(), *fit, mode.resolutionA, mode.resolutionB);
  if (size.width > kMaxLineWidth)
    throw Error(path + ": the page would be " + std::to_string(size.width) +
                " dots wide; a line is at most " + std::to_string(kMaxLineWidth) + " dots" +
                (fit ? "" : " (try --fit)"));
  if (size.height > INT32_MAX) throw Error(path + ": the page would be too long");
  return size;
}

// Runs `make` and returns its result, turning failures into Error. An Error passes through
// unchanged, and std::bad_alloc is caught before std::exception, its base, so that it keeps a
// message naming the file. The reader's own messages already start with the path, so they are not
// prefixed again.
template <typename Make>
auto AsError(const std::string &path, Make &&make) {
  try {
    return make();
  } catch (const Error &) {
    throw;
  } catch (const std::bad_alloc &) {
    throw Error(path + ": out of memory while reading the image");
  } catch (const std::exception &error) {
    throw Error(error.what());
  }
}

}  // namespace

// Opens the image for its header only, so that even an interlaced one is measured without decoding
// its pixels.
DotSize ImagePageSize(const std::string &path, const std::optional<Paper> &fit, const ModeOptions &mode) {
  return AsError(path, [&] {
    const PngReader reader(path, true);
    return PageSizeOf(path, reader, fit, mode);
  });
}

ImagePage::ImagePage(const std::string &path, const std::optional<Paper> &fit, const ModeOptions &mode) {
  state_ = AsError(path, [&] { return std::make_unique<State>(path); });
  PngReader &reader = state_->reader;
  const DotSize size = PageSizeOf(path, reader, fit, mode);
  // With equal sizes no scaler is made, and rows come straight from the reader.
  if (size.width != reader.Width() || size.height != reader.Height()) {
    state_->scaler.emplace(reader.Width(), reader.Height(), static_cast<std::int32_t>(size.width),
                           static_cast<std::int32_t>(size.height),
                           [&reader](std::uint8_t *rgb) { reader.ReadRow(rgb); });
  }
}

ImagePage::~ImagePage() = default;

std::int32_t ImagePage::Width() const {
  return state_->scaler ? state_->scaler->Width() : state_->reader.Width();
}
std::int32_t ImagePage::Height() const {
  return state_->scaler ? state_->scaler->Height() : state_->reader.Height();
}

// Yields rows strictly top to bottom, since both sources only move forward. `rgb` must hold
// Width() * 3 bytes.
void ImagePage::NextRow(std::uint8_t *rgb) {
  try {
    if (state_->scaler) {
      state_->scaler->NextRow(rgb);
    } else {
      state_->reader.ReadRow(rgb);
    }
  } catch (const Error &) {
    throw;
  } catch (const std::bad_alloc &) {
    throw Error("out of memory while reading an image");
  } catch (const std::exception &error) {
    throw Error(error.what());
  }
}

// Prints the image as one whole page: exactly Height() rows are written, as EndPage demands. If
// either dimension shrinks, or there is no scaler, the rows are made one at a time on the calling
// thread.
void PrintImagePage(PrintJob &job, ImagePage &page) {
  job.StartPage(page.Width(), page.Height(), PixelFormat::Rgb8);
  const PngReader &reader = page.state_->reader;
  if (page.state_->scaler && reader.Width() <= page.Width() && reader.Height() <= page.Height()) {
    // Enlarging: the source rows are read here, in order, and each output
    // row is resampled on one of the job's threads.  The rows in flight
    // share their few source rows.  A reduced image is resampled here
    // instead, since each of its rows would hold many source rows.
    for (std::int32_t y = 0; y < page.Height(); ++y) job.WriteRowWith(page.NextRowTask());
  } else {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(page.Width()) * 3);
    for (std::int32_t y = 0; y < page.Height(); ++y) {
      page.NextRow(row.data());
      job.WriteRow(row.data());
    }
  }
  job.EndPage();
}

// Without a scaler the row is read now, because the reader can only go forward while the task may
// run later. The shared pointer keeps the pixels alive and lets std::function copy the task
// without copying them.
std::function<void(std::uint8_t *)> ImagePage::NextRowTask() {
  if (!state_->scaler) {
    auto row = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(Width()) * 3);
    NextRow(row->data());
    return [row](std::uint8_t *rgb) { std::memcpy(rgb, row->data(), row->size()); };
  }
  try {
    return state_->scaler->NextRowTask();
  } catch (const Error &) {
    throw;
  } catch (const std::bad_alloc &) {
    throw Error("out of memory while reading an image");
  } catch (const std::exception &error) {
    throw Error(error.what());
  }
}

}  // namespace rasterout::render
