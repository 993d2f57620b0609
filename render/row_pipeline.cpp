// The row pipeline in three pieces: slot storage (a ring of rows in flight
// and their buffers), a stage table (what is done to a row, in which order
// and after what) and a scheduler that hands out rows of stages by their
// indices alone, to the workers of a pool and to the calling thread.
#include "render/row_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "rasterout.h"
#include "render/halftone.h"
#include "render/pack.h"
#include "render/render.h"
#include "render/separate.h"
#include "render/worker_pool.h"

namespace rasterout::render {

namespace {

// Rows held at once: enough that no worker waits for another stage's rows
// (at 16 MB the workers of an A4 page at 1200 dpi sat idle a third of the
// time), bounded so that even the widest page holds a few tens of megabytes.
constexpr std::size_t kPipelineBytes = std::size_t{32} << 20;
constexpr std::int32_t kMinDepth = 8, kMaxDepth = 1024;
// Plane dots of a row per worker: a narrow page keeps fewer workers busy,
// since waking one would cost more than the work it finds.
constexpr std::int32_t kDotsPerThread = 4096;
// Dots a worker takes on in one go, at least a row: narrow rows are taken
// several at a time, so that waking a thread costs little beside the work.
constexpr std::int32_t kWorkerBatchDots = 131072;
constexpr std::int32_t kMaxWorkerBatch = 128;
// From this many threads up, the thread that drives the module counts as
// one of them.  Its own work (the module, reading the rows) is about a
// seventh of a photo page's, so from about seven threads up it keeps a
// processor busy; a worker beside it on every processor only has the
// system preempt the threads running the diffusion chains, which the
// others then wait for (measured in docs/performance.md).  Below, the
// driving thread is idle enough that every processor gets a worker.
constexpr int kDriverOwnsAThread = 7;

// Buffers start on their own cache line: different threads write the planes.
constexpr std::size_t kLine = 64;
constexpr std::size_t OnLines(std::size_t bytes) { return (bytes + kLine - 1) / kLine * kLine; }

// One row in flight and its buffers, from pixels to packed lines.  Each
// plane's row is halftoned in place: its tones become its levels.
struct Slot {
  RowPipeline::RowTask task;                   // makes the pixels, when the row was put as a task
  std::unique_ptr<std::uint8_t[]> storage;     // every buffer below
  std::uint8_t *input = nullptr;               // the row's pixels, when they were put
  std::vector<std::uint8_t *> levels, packed;  // one row per plane each
  std::uint32_t done = 0;                      // the stages done on the row, bit s for stage s

  Slot(const PrintMode &mode, std::int32_t width, std::size_t inputBytes) {
    const auto n = static_cast<std::size_t>(width);
    std::size_t bytes = OnLines(inputBytes);
    for (const PlaneCoding &plane : mode.planes)
      bytes += OnLines(n) + OnLines(PackedLineBytes(width, plane.bitsPerPixel));
    // Left uninitialised: every byte of a buffer is written before it is
    // read (the pixels by Put, each plane's row by separation, each packed
    // line whole), and the ring's fresh pages are first touched, and so
    // mapped, by the workers writing rows, in parallel, instead of all being
    // cleared on the calling thread before the page's first row.
    storage.reset(new std::uint8_t[bytes + kLine]);
    const auto start = reinterpret_cast<std::uintptr_t>(storage.get());
    std::uint8_t *next = storage.get() + (kLine - start % kLine) % kLine;
    input = next;
    next += OnLines(inputBytes);
    for (const PlaneCoding &plane : mode.planes) {
      levels.push_back(next);
      next += OnLines(n);
      packed.push_back(next);
      next += OnLines(PackedLineBytes(width, plane.bitsPerPixel));
    }
  }
};

std::size_t InputBytes(const PrintMode &mode, std::int32_t width, PixelFormat format) {
  const std::size_t perPixel = format == PixelFormat::Rgb8    ? 3
                               : format == PixelFormat::Gray8 ? 1
                                                              : mode.planes.size();
  return static_cast<std::size_t>(width) * perPixel;
}

// Slot storage: row r lives in slot r mod depth, the depth chosen per page
// so that the ring holds about kPipelineBytes.
class SlotRing {
 public:
  void Size(const PrintMode &mode, std::int32_t width, PixelFormat format) {
    const auto n = static_cast<std::size_t>(width);
    const std::size_t planes = mode.planes.size();
    const std::size_t inputBytes = InputBytes(mode, width, format);
    std::size_t packedBytes = 0;
    for (const PlaneCoding &plane : mode.planes) packedBytes += PackedLineBytes(width, plane.bitsPerPixel);
    // The pixels, a row of tones and then levels per plane, the packed lines.
    const std::size_t slotBytes = inputBytes + planes * n + packedBytes;
    const std::size_t depth = std::clamp<std::size_t>(kPipelineBytes / slotBytes, kMinDepth, kMaxDepth);
    slots_.clear();
    for (std::size_t i = 0; i < depth; ++i) slots_.push_back(std::make_unique<Slot>(mode, width, inputBytes));
  }
  Slot &operator[](std::int32_t row) { return *slots_[static_cast<std::size_t>(row) % slots_.size()]; }
  std::int32_t Depth() const { return static_cast<std::int32_t>(slots_.size()); }

 private:
  std::vector<std::unique_ptr<Slot>> slots_;
};

// What a thread separates a row with: its scratch rows stay in that
// thread's cache from row to row, where a row's own would be cold.  A row
// put as a task makes its pixels here too, just before they are separated.
struct Scratch {
  Separator separator;
  std::vector<std::uint8_t> pixels;

  Scratch(const PrintMode &mode, std::size_t inputBytes) : separator(mode.colorOrder), pixels(inputBytes) {}
};

// One step of every row.  An ordered stage carries state from row to row
// (the error diffusion), so it takes rows in order, one thread at a time;
// the others take rows in order too, but any number of threads at once.
struct Stage {
  std::uint32_t needs = 0;  // the stages done on a row before this one may start on it
  bool ordered = false;
  // Does the stage to a row; `thread` is the worker's index, or the number
  // of workers for the calling thread.
  std::function<void(std::int32_t row, std::int32_t thread)> run;
  std::int32_t next = 0;  // the next row to claim
  bool busy = false;      // an ordered stage that a thread is running
};

// Rows [first, first + rows) of one stage, claimed by a thread.
struct Claim {
  std::int32_t stage = -1;  // -1: nothing to do
  std::int32_t first = 0, rows = 0;
};

}  // namespace

struct RowPipeline::State {
  PrintMode mode;
  std::int32_t width = 0;
  PixelFormat format = PixelFormat::Rgb8;
  SlotRing ring;

  // Planes halftoned together, row after row (one each: see the constructor).
  struct Group {
    std::vector<std::size_t> planes;
    std::optional<PlaneSetHalftoner> halftoner;
    std::vector<const std::uint8_t *> tones;
    std::vector<std::uint8_t *> levels;
  };
  std::vector<Group> groups;

  // The stage table, in the order that breaks ties between stages whose
  // next rows are equally old: the ordered halftone groups first, since
  // each is a chain of rows that one thread at a time can run, then
  // separation, which needs only the row put.  A group packs its planes'
  // lines as it halftones them, while they are in its thread's cache.  A
  // row's stages are bits of a 32-bit mask.
  std::vector<Stage> stages;
  std::uint32_t allStages = 0;
  std::int32_t put = 0, taken = 0;  // rows of the page put and taken
  std::int32_t workerBatch = 1;     // rows a worker claims at once
  std::int32_t activeWorkers = 0;   // workers that take on this page's rows
  bool draining = false;            // every row of the page is put

  std::mutex lock;
  std::condition_variable workFound;  // workers wait here
  std::condition_variable rowReady;   // the calling thread waits here
  std::condition_variable parked;     // workers the page does not use wait here
  std::int32_t idleWorkers = 0;       // workers waiting on workFound
  bool stopping = false;
  bool broken = false;
  std::string failure;
  std::optional<WorkerPool> pool;
  std::int32_t workers = 0;
  std::vector<std::unique_ptr<Scratch>> scratch;  // one a worker, then the calling thread's

  // With workers to run the stages, the calling thread only hands rows to
  // the module, so that the serial part of the path never waits for a
  // batch of halftoning; alone, it runs every stage itself.
  bool CallerWorks() const { return activeWorkers == 0; }

  void BuildStages() {
    const auto groupCount = static_cast<std::int32_t>(groups.size());
    const std::int32_t separate = groupCount;
    const std::uint32_t separated = 1u << separate;
    stages.assign(static_cast<std::size_t>(groupCount + 1), Stage{});
    for (std::int32_t g = 0; g < groupCount; ++g) {
      Stage &stage = stages[static_cast<std::size_t>(g)];
      stage.needs = separated;
      stage.ordered = true;
      stage.run = [this, g](std::int32_t row, std::int32_t) {
        Halftone(groups[static_cast<std::size_t>(g)], ring[row]);
      };
    }
    stages[static_cast<std::size_t>(separate)].run = [this](std::int32_t row, std::int32_t thread) {
      Separate(ring[row], *scratch[static_cast<std::size_t>(thread)]);
    };
    static_assert(RASTEROUT_MAX_PLANES + 1 < 32);
    allStages = (1u << stages.size()) - 1;
  }

  void Separate(Slot &slot, Scratch &own) {
    const std::uint8_t *pixels = slot.input;
    if (slot.task) {
      slot.task(own.pixels.data());
      slot.task = nullptr;  // lets go of what the task held
      pixels = own.pixels.data();
    }
    switch (format) {
      case PixelFormat::Rgb8: own.separator.Rgb(pixels, width, slot.levels.data()); break;
      case PixelFormat::Gray8: own.separator.Grey(pixels, width, slot.levels.data()); break;
      case PixelFormat::Tones8:
        for (std::size_t p = 0; p < slot.levels.size(); ++p)
          std::memcpy(slot.levels[p], pixels + p * static_cast<std::size_t>(width),
                      static_cast<std::size_t>(width));
        break;
    }
  }

  void Halftone(Group &group, Slot &slot) const {
    for (std::size_t k = 0; k < group.planes.size(); ++k) {
      group.tones[k] = group.levels[k] = slot.levels[group.planes[k]];
    }
    group.halftoner->Run(group.tones.data(), group.levels.data());
    for (const std::size_t p : group.planes)
      PackLevels(slot.levels[p], width, mode.planes[p].bitsPerPixel, slot.packed[p]);
  }

  // The scheduler: it knows the stages only by their index, their needs
  // and whether they are ordered.

  // Under the lock: how many rows from stage s's next one it may start,
  // up to `batch`.  A stage that needs nothing but the row put waits for a
  // whole batch until the page is draining, so that a worker is not woken
  // for each row.
  std::int32_t Startable(const Stage &stage, std::int32_t batch) {
    if (stage.ordered && stage.busy) return 0;
    std::int32_t rows = 0;
    while (rows < batch && stage.next + rows < put &&
           (ring[stage.next + rows].done & stage.needs) == stage.needs)
      ++rows;
    if (stage.needs == 0 && rows < batch && !draining) return 0;
    return rows;
  }

  // Under the lock: the ordered stage `keep` when it has rows to start,
  // else the stage whose next row is the oldest, of those with rows to
  // start (the first in the table on a tie), and up to `batch` of its
  // rows, claimed.  A thread that keeps its chain keeps the chain's error
  // rows in its own cache; oldest first takes rows through to the module in
  // order, so that the ring never fills with rows waiting on one stage.
  Claim ClaimWork(std::int32_t batch, std::int32_t keep = -1) {
    if (broken || stopping) return {};
    Claim best;
    if (keep >= 0) {
      const std::int32_t rows = Startable(stages[static_cast<std::size_t>(keep)], batch);
      if (rows > 0) return Claimed({keep, stages[static_cast<std::size_t>(keep)].next, rows});
    }
    for (std::size_t s = 0; s < stages.size(); ++s) {
      const Stage &stage = stages[s];
      if (best.stage >= 0 && stage.next >= best.first) continue;
      const std::int32_t rows = Startable(stage, batch);
      if (rows > 0) best = {static_cast<std::int32_t>(s), stage.next, rows};
    }
    return best.stage >= 0 ? Claimed(best) : best;
  }

  // Under the lock: marks a claim's rows as started.
  Claim Claimed(const Claim &claim) {
    Stage &stage = stages[static_cast<std::size_t>(claim.stage)];
    stage.next += claim.rows;
    stage.busy = stage.ordered;
    return claim;
  }

  // Under the lock: wakes a worker for each stage that has rows to start.
  void WakeWorkers() {
    std::int32_t wake = 0;
    for (const Stage &stage : stages)
      if (Startable(stage, workerBatch) > 0) ++wake;
    for (std::int32_t k = 0; k < std::min(wake, idleWorkers); ++k) workFound.notify_one();
  }

  // Runs a claim on thread `thread` without the lock and records its end
  // under it.
  void Run(const Claim &claim, std::int32_t thread, std::unique_lock<std::mutex> &held) {
    Stage &stage = stages[static_cast<std::size_t>(claim.stage)];
    held.unlock();
    std::string error;
    try {
      for (std::int32_t row = claim.first; row < claim.first + claim.rows; ++row) stage.run(row, thread);
    } catch (const std::bad_alloc &) {
      error = "out of memory while rendering a row";
    } catch (const std::exception &caught) {
      error = caught.what();
    } catch (...) {
      error = "a row could not be made";
    }
    held.lock();
    for (std::int32_t row = claim.first; row < claim.first + claim.rows; ++row)
      ring[row].done |= 1u << claim.stage;
    stage.busy = false;
    if (!error.empty() && !broken) {
      broken = true;
      failure = error;
    }
    if (broken) {
      workFound.notify_all();
      rowReady.notify_all();
      return;
    }
    WakeWorkers();
    if (taken < put && ring[taken].done == allStages) rowReady.notify_one();
  }

  void Work(std::int32_t index) {
    std::unique_lock<std::mutex> held(lock);
    std::int32_t chain = -1;  // the ordered stage this thread ran last
    while (!stopping) {
      if (index >= activeWorkers) {
        parked.wait(held);  // this page keeps fewer workers busy
        continue;
      }
      const Claim claim = ClaimWork(workerBatch, chain);
      if (claim.stage < 0) {
        ++idleWorkers;
        workFound.wait(held);
        --idleWorkers;
        continue;
      }
      chain = stages[static_cast<std::size_t>(claim.stage)].ordered ? claim.stage : -1;
      Run(claim, index, held);
    }
  }

  void ThrowIfBroken() const {
    if (broken) throw Error(failure);
  }

  // Under the lock: hands the next row to `take` if every stage is done on it.
  bool TakeOne(std::unique_lock<std::mutex> &held, const Take &take) {
    if (taken >= put) return false;
    Slot &slot = ring[taken];
    if (slot.done != allStages) return false;
    held.unlock();
    Row row;
    row.number = taken;
    row.packed = slot.packed.data();
    row.levels = slot.levels.data();
    try {
      take(row);
    } catch (...) {
      held.lock();
      throw;
    }
    held.lock();
    ++taken;
    return true;
  }

  // Under the lock: takes the next row, or else (alone) runs a stage of
  // one, or else waits for the workers.
  void Step(std::unique_lock<std::mutex> &held, const Take &take) {
    ThrowIfBroken();
    if (TakeOne(held, take)) return;
    if (CallerWorks()) {
      const Claim claim = ClaimWork(1);
      if (claim.stage >= 0) {
        Run(claim, workers, held);
        return;
      }
    }
    rowReady.wait(held);
  }

  Slot &Reserve(std::unique_lock<std::mutex> &held, const Take &take) {
    ThrowIfBroken();
    while (put - taken >= ring.Depth()) Step(held, take);
    return ring[put];
  }

  void Filled(std::unique_lock<std::mutex> &held, Slot &slot, const Take &take) {
    slot.done = 0;
    ++put;
    if (CallerWorks()) {
      // Alone, finish the row at once, while it is in the cache.
      while (taken < put) Step(held, take);
      return;
    }
    WakeWorkers();
    while (TakeOne(held, take)) {
    }
  }

  // Stops the workers; rows not taken are dropped.
  void Stop() {
    {
      const std::lock_guard<std::mutex> held(lock);
      stopping = true;
    }
    workFound.notify_all();
    parked.notify_all();
    if (pool) pool->Wait();
  }
};

RowPipeline::RowPipeline(const PrintMode &mode, int threads) : state_(std::make_unique<State>()) {
  State &s = *state_;
  s.mode = mode;
  s.workers = threads < 2 ? 0 : threads < kDriverOwnsAThread ? threads : threads - 1;
  // Each plane's error diffusion is a chain of its own: the chains share
  // out evenly among any number of workers, and one plane at a time runs
  // as fast per dot as several together.
  s.groups.resize(mode.planes.size());
  for (std::size_t p = 0; p < mode.planes.size(); ++p) s.groups[p].planes.push_back(p);
  s.BuildStages();
  if (s.workers == 0) return;
  try {
    s.pool.emplace(s.workers + 1);
    for (std::int32_t i = 0; i < s.workers; ++i) s.pool->Submit([&s, i] { s.Work(i); });
  } catch (...) {
    s.Stop();
    throw Error("cannot start the render threads");
  }
}

RowPipeline::~RowPipeline() { state_->Stop(); }

std::int32_t RowPipeline::Depth() const { return state_->ring.Depth(); }

void RowPipeline::StartPage(std::int32_t width, PixelFormat format) {
  State &s = *state_;
  const std::lock_guard<std::mutex> held(s.lock);
  s.ThrowIfBroken();
  if (s.put != s.taken) throw Error("a page started before the last one was drained");
  s.width = width;
  s.format = format;
  s.put = s.taken = 0;
  s.draining = false;
  s.ring.Size(s.mode, width, format);
  s.scratch.clear();
  for (std::int32_t i = 0; i <= s.workers; ++i)
    s.scratch.push_back(std::make_unique<Scratch>(s.mode, InputBytes(s.mode, width, format)));
  const auto planeDots = static_cast<std::int64_t>(width) * static_cast<std::int64_t>(s.mode.planes.size());
  s.activeWorkers = static_cast<std::int32_t>(std::min<std::int64_t>(s.workers, planeDots / kDotsPerThread));
  s.workerBatch = std::clamp(kWorkerBatchDots / width, 1, std::min(kMaxWorkerBatch, s.ring.Depth() / 4));
  for (Stage &stage : s.stages) {
    stage.next = 0;
    stage.busy = false;
  }
  for (State::Group &group : s.groups) {
    std::vector<std::int32_t> levels;
    for (const std::size_t p : group.planes) levels.push_back(s.mode.planes[p].levels);
    group.halftoner.emplace(width, levels);
    group.tones.assign(group.planes.size(), nullptr);
    group.levels.assign(group.planes.size(), nullptr);
  }
  s.parked.notify_all();
}

void RowPipeline::Put(const std::uint8_t *pixels, const Take &take) {
  State &s = *state_;
  std::unique_lock<std::mutex> held(s.lock);
  Slot &slot = s.Reserve(held, take);
  // No worker looks at a row that is not put yet, so the copy needs no lock.
  held.unlock();
  std::memcpy(slot.input, pixels, InputBytes(s.mode, s.width, s.format));
  held.lock();
  s.Filled(held, slot, take);
}

void RowPipeline::Put(RowTask task, const Take &take) {
  State &s = *state_;
  std::unique_lock<std::mutex> held(s.lock);
  Slot &slot = s.Reserve(held, take);
  slot.task = std::move(task);
  s.Filled(held, slot, take);
}

void RowPipeline::Drain(const Take &take) {
  State &s = *state_;
  std::unique_lock<std::mutex> held(s.lock);
  s.draining = true;
  if (!s.CallerWorks()) s.WakeWorkers();
  while (s.taken < s.put) s.Step(held, take);
  s.ThrowIfBroken();
}

}  // namespace rasterout::render
