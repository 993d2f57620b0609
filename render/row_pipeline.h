// The bounded pipeline between a page's rows and the module: rows are
// separated on any thread, halftoned and packed plane by plane in row
// order, and handed back to the one thread that drives the module, in
// order.  The result depends only on the rows, never on the threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "render/print_mode.h"

namespace rasterout::render {

enum class PixelFormat;

class RowPipeline {
 public:
  // Makes a row's pixels in place, on any thread.
  using RowTask = std::function<void(std::uint8_t *pixels)>;
  // A finished row as the module takes it.
  struct Row {
    std::int32_t number = 0;
    const std::uint8_t *const *packed = nullptr;  // one line per plane
    const std::uint8_t *const *levels = nullptr;  // one level a dot per plane
  };
  using Take = std::function<void(const Row &row)>;

  // With `threads` of 2 or more, workers run the stages (that many, or
  // one fewer from seven threads up, where the calling thread needs a
  // processor of its own) and the calling thread only hands finished rows
  // to `take`; with 1, it does everything.  Throws Error when the workers
  // cannot start.
  RowPipeline(const PrintMode &mode, int threads);
  ~RowPipeline();  // stops the workers; rows not taken are dropped
  RowPipeline(const RowPipeline &) = delete;
  RowPipeline &operator=(const RowPipeline &) = delete;

  // Starts a page: every plane's error diffusion starts afresh.  Only when
  // every row put so far has been taken.
  void StartPage(std::int32_t width, PixelFormat format);
  // Puts the next row (its pixels copied, or made later by `task`), first
  // handing finished rows to `take` while the pipeline is full.
  void Put(const std::uint8_t *pixels, const Take &take);
  void Put(RowTask task, const Take &take);
  // Hands every row put so far to `take`, in order, waiting for each.
  void Drain(const Take &take);

  // The rows in flight at most, fixed for the page by its width.
  std::int32_t Depth() const;

  // A failure on a worker (a row task that threw, out of memory) is thrown
  // again, as Error, by the next Put or Drain on the calling thread.

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace rasterout::render
