#include "render/row_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "render/halftone.h"
#include "render/pack.h"
#include "render/render.h"
#include "render/separate.h"

namespace rasterout::render {

namespace {

// Rows held at once: enough for every worker to find work, bounded so that
// even the widest page holds a few megabytes of rows.
constexpr std::size_t kPipelineBytes = std::size_t{16} << 20;
constexpr std::int32_t kMinDepth = 8, kMaxDepth = 1024;
// Plane dots of a row per thread: a narrow page keeps fewer threads busy,
// since waking one would cost more than the work it finds.
constexpr std::int32_t kDotsPerThread = 4096;
// Dots a worker takes on in one go, at least a row: narrow rows are taken
// several at a time, so that waking a thread costs little beside the work.
constexpr std::int32_t kWorkerBatchDots = 131072;
constexpr std::int32_t kMaxWorkerBatch = 128;

}  // namespace

struct RowPipeline::State {
  enum class Stage { Empty, Filled, Preparing, Prepared, Packing, Ready };

  struct Slot {
    Stage stage = Stage::Empty;
    std::int32_t number = -1;
    std::int32_t groupsDone = 0;
    RowTask task;
    std::vector<std::uint8_t> input;  // the row's pixels
    std::vector<std::vector<std::uint8_t>> tones, levels, packed;
    std::vector<std::uint8_t *> toneRows, levelRows;
    std::vector<const std::uint8_t *> packedRows, levelRowsOut;
    Separator separator;
    explicit Slot(const std::string &letters) : separator(letters) {}
  };

  // Planes whose error diffusion runs together, row after row.
  struct Group {
    std::vector<std::size_t> planes;
    std::optional<PlaneSetHalftoner> halftoner;
    std::vector<const std::uint8_t *> tones;
    std::vector<std::uint8_t *> levels;
    std::int32_t nextRow = 0;
    bool busy = false;
  };

  // A claimed piece of work, run without the lock: rows firstRow onwards.
  struct Task {
    enum class Kind { None, Prepare, Halftone, Pack } kind = Kind::None;
    Group *group = nullptr;  // for Halftone
    std::int32_t firstRow = 0, rows = 0;
  };

  PrintMode mode;
  int threads = 1;
  std::int32_t width = 0;
  PixelFormat format = PixelFormat::Rgb8;
  std::vector<std::unique_ptr<Slot>> slots;
  std::vector<Group> groups;
  std::int32_t put = 0, taken = 0;             // rows of the page put and taken
  std::int32_t prepareNext = 0, packNext = 0;  // the next rows to claim for these steps
  std::int32_t workerBatch = 1;                // rows a worker takes on at once
  std::int32_t activeWorkers = 0;              // the workers that take on this page's rows

  std::mutex lock;
  std::condition_variable workFound;  // workers wait here
  std::condition_variable rowReady;   // the calling thread waits here
  std::condition_variable parked;     // workers the page does not use wait here
  bool stopping = false;
  bool broken = false;
  std::string failure;
  std::vector<std::thread> workers;

  Slot &SlotOf(std::int32_t row) { return *slots[static_cast<std::size_t>(row) % slots.size()]; }

  bool Halftoned(const Slot &slot) const {
    return slot.stage == Stage::Prepared && slot.groupsDone == static_cast<std::int32_t>(groups.size());
  }

  // Under the lock: the oldest work that can start, up to `batch` rows of
  // it, claimed.  The halftone groups come first since each runs on one
  // thread at a time.
  Task Claim(std::int32_t batch) {
    Task task;
    if (broken || stopping) return task;
    for (Group &group : groups) {
      if (group.busy) continue;
      std::int32_t rows = 0;
      while (rows < batch && group.nextRow + rows < put &&
             SlotOf(group.nextRow + rows).stage == Stage::Prepared)
        ++rows;
      if (rows == 0) continue;
      group.busy = true;
      return {Task::Kind::Halftone, &group, group.nextRow, rows};
    }
    // Rows are packed and prepared in order, so each needs only a cursor.
    if (packNext < put && Halftoned(SlotOf(packNext))) {
      task = {Task::Kind::Pack, nullptr, packNext, 0};
      while (task.rows < batch && packNext < put && Halftoned(SlotOf(packNext))) {
        SlotOf(packNext++).stage = Stage::Packing;
        ++task.rows;
      }
      return task;
    }
    // A worker waits for a whole batch of rows to prepare; the calling
    // thread, claiming one row at a time, prepares any row before it waits.
    if (prepareNext < put && put - prepareNext >= batch) {
      task = {Task::Kind::Prepare, nullptr, prepareNext, 0};
      while (task.rows < batch && prepareNext < put) {
        SlotOf(prepareNext++).stage = Stage::Preparing;
        ++task.rows;
      }
    }
    return task;
  }

  void Prepare(Slot &slot) {
    if (slot.task) {
      slot.task(slot.input.data());
      slot.task = nullptr;  // lets go of what the task held
    }
    switch (format) {
      case PixelFormat::Rgb8: slot.separator.Rgb(slot.input.data(), width, slot.toneRows.data()); break;
      case PixelFormat::Gray8: slot.separator.Grey(slot.input.data(), width, slot.toneRows.data()); break;
      case PixelFormat::Tones8:
        for (std::size_t p = 0; p < slot.tones.size(); ++p)
          std::memcpy(slot.toneRows[p], slot.input.data() + p * static_cast<std::size_t>(width),
                      static_cast<std::size_t>(width));
        break;
    }
  }

  void Halftone(Group &group, std::int32_t row) {
    Slot &slot = SlotOf(row);
    for (std::size_t k = 0; k < group.planes.size(); ++k) {
      group.tones[k] = slot.toneRows[group.planes[k]];
      group.levels[k] = slot.levelRows[group.planes[k]];
    }
    group.halftoner->Run(group.tones.data(), group.levels.data());
  }

  void Pack(Slot &slot) {
    for (std::size_t p = 0; p < mode.planes.size(); ++p)
      PackLevels(slot.levelRows[p], width, mode.planes[p].bitsPerPixel, slot.packed[p].data());
  }

  // Runs a claimed task without the lock and records its end under it,
  // waking a thread for each piece of work it makes possible.
  void Run(const Task &task, std::unique_lock<std::mutex> &held) {
    held.unlock();
    std::string error;
    try {
      for (std::int32_t row = task.firstRow; row < task.firstRow + task.rows; ++row) {
        switch (task.kind) {
          case Task::Kind::Prepare: Prepare(SlotOf(row)); break;
          case Task::Kind::Halftone: Halftone(*task.group, row); break;
          case Task::Kind::Pack: Pack(SlotOf(row)); break;
          case Task::Kind::None: break;
        }
      }
    } catch (const std::bad_alloc &) {
      error = "out of memory while rendering a row";
    } catch (const std::exception &caught) {
      error = caught.what();
    } catch (...) {
      error = "a row could not be made";
    }
    held.lock();
    for (std::int32_t row = task.firstRow; row < task.firstRow + task.rows; ++row) {
      Slot &slot = SlotOf(row);
      switch (task.kind) {
        case Task::Kind::Prepare: slot.stage = Stage::Prepared; break;
        case Task::Kind::Halftone: ++slot.groupsDone; break;
        case Task::Kind::Pack: slot.stage = Stage::Ready; break;
        case Task::Kind::None: break;
      }
    }
    if (task.kind == Task::Kind::Halftone) {
      task.group->nextRow += task.rows;
      task.group->busy = false;
    }
    if (!error.empty() && !broken) {
      broken = true;
      failure = error;
    }
    if (broken) {
      workFound.notify_all();
      rowReady.notify_all();
    } else if (task.kind == Task::Kind::Prepare) {
      for (std::size_t g = 0; g < groups.size(); ++g) workFound.notify_one();
    } else if (task.kind == Task::Kind::Halftone) {
      workFound.notify_one();
    } else {
      rowReady.notify_one();
    }
  }

  void Work(std::int32_t index) {
    std::unique_lock<std::mutex> held(lock);
    while (!stopping) {
      if (index >= activeWorkers) {
        parked.wait(held);  // this page keeps fewer threads busy
        continue;
      }
      const Task task = Claim(workerBatch);
      if (task.kind == Task::Kind::None) {
        workFound.wait(held);
        continue;
      }
      Run(task, held);
    }
  }

  void ThrowIfBroken() const {
    if (broken) throw Error(failure);
  }

  // Under the lock: hands the next row to `take` if it is ready.
  bool TakeOne(std::unique_lock<std::mutex> &held, const Take &take) {
    if (taken >= put) return false;
    Slot &slot = SlotOf(taken);
    if (slot.stage != Stage::Ready) return false;
    held.unlock();
    Row row;
    row.number = taken;
    row.packed = slot.packedRows.data();
    row.levels = slot.levelRowsOut.data();
    try {
      take(row);
    } catch (...) {
      held.lock();
      throw;
    }
    held.lock();
    slot.stage = Stage::Empty;
    ++taken;
    return true;
  }

  // Under the lock: takes the next row, or else works on a task, or else
  // waits for the workers.
  void Step(std::unique_lock<std::mutex> &held, const Take &take) {
    ThrowIfBroken();
    if (TakeOne(held, take)) return;
    const Task task = Claim(1);
    if (task.kind != Task::Kind::None) {
      Run(task, held);
      return;
    }
    // Nothing is left to claim: wait for the rows the workers have.
    rowReady.wait(held);
  }

  Slot &Reserve(std::unique_lock<std::mutex> &held, const Take &take) {
    ThrowIfBroken();
    while (put - taken >= static_cast<std::int32_t>(slots.size())) Step(held, take);
    return SlotOf(put);
  }

  void Filled(std::unique_lock<std::mutex> &held, Slot &slot, const Take &take) {
    slot.number = put;
    slot.groupsDone = 0;
    slot.stage = Stage::Filled;
    ++put;
    if (!workers.empty() && put - prepareNext >= workerBatch) workFound.notify_one();
    if (workers.empty()) {
      // Alone, finish the row at once, while it is in the cache.
      while (taken < put) Step(held, take);
    } else {
      while (TakeOne(held, take)) {
      }
    }
  }
};

RowPipeline::RowPipeline(const PrintMode &mode, int threads) : state_(std::make_unique<State>()) {
  State &s = *state_;
  s.mode = mode;
  s.threads = std::max(threads, 1);
  // Each group of planes is halftoned on one thread at a time: as many
  // groups as threads, up to one per plane.
  const std::size_t planes = mode.planes.size();
  const std::size_t groups = std::min(planes, static_cast<std::size_t>(s.threads));
  s.groups.resize(groups);
  for (std::size_t p = 0; p < planes; ++p) s.groups[p * groups / planes].planes.push_back(p);
  try {
    for (std::int32_t i = 0; i + 1 < s.threads; ++i) s.workers.emplace_back([&s, i] { s.Work(i); });
  } catch (...) {
    {
      const std::lock_guard<std::mutex> held(s.lock);
      s.stopping = true;
    }
    s.workFound.notify_all();
    s.parked.notify_all();
    s.parked.notify_all();
    for (std::thread &worker : s.workers) worker.join();
    throw Error("cannot start the render threads");
  }
}

RowPipeline::~RowPipeline() {
  State &s = *state_;
  {
    const std::lock_guard<std::mutex> held(s.lock);
    s.stopping = true;
  }
  s.workFound.notify_all();
  s.parked.notify_all();
  for (std::thread &worker : s.workers) worker.join();
}

std::int32_t RowPipeline::Depth() const { return static_cast<std::int32_t>(state_->slots.size()); }

void RowPipeline::StartPage(std::int32_t width, PixelFormat format) {
  State &s = *state_;
  const std::lock_guard<std::mutex> held(s.lock);
  s.ThrowIfBroken();
  if (s.put != s.taken) throw Error("a page started before the last one was drained");
  const std::size_t planes = s.mode.planes.size();
  const auto n = static_cast<std::size_t>(width);
  const std::size_t inputBytes = n * (format == PixelFormat::Rgb8    ? 3
                                      : format == PixelFormat::Gray8 ? 1
                                                                     : planes);
  std::size_t packedBytes = 0;
  for (const PlaneCoding &plane : s.mode.planes) packedBytes += PackedLineBytes(width, plane.bitsPerPixel);
  const std::size_t slotBytes = inputBytes + 2 * planes * n + packedBytes + 4 * n;
  const auto depth =
      static_cast<std::size_t>(std::clamp<std::size_t>(kPipelineBytes / slotBytes, kMinDepth, kMaxDepth));

  s.width = width;
  s.format = format;
  s.put = s.taken = s.prepareNext = s.packNext = 0;
  const auto planeDots = static_cast<std::int64_t>(width) * static_cast<std::int64_t>(planes);
  s.activeWorkers = static_cast<std::int32_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(s.workers.size()), planeDots / kDotsPerThread));
  s.workerBatch = std::clamp(kWorkerBatchDots / width, 1,
                             std::min(kMaxWorkerBatch, static_cast<std::int32_t>(depth) / 4));
  s.parked.notify_all();
  s.slots.clear();
  for (std::size_t i = 0; i < depth; ++i) {
    auto slot = std::make_unique<State::Slot>(s.mode.colorOrder);
    slot->input.resize(inputBytes);
    slot->tones.assign(planes, std::vector<std::uint8_t>(n));
    slot->levels.assign(planes, std::vector<std::uint8_t>(n));
    slot->packed.resize(planes);
    for (std::size_t p = 0; p < planes; ++p) {
      slot->packed[p].resize(PackedLineBytes(width, s.mode.planes[p].bitsPerPixel));
      slot->toneRows.push_back(slot->tones[p].data());
      slot->levelRows.push_back(slot->levels[p].data());
      slot->levelRowsOut.push_back(slot->levels[p].data());
      slot->packedRows.push_back(slot->packed[p].data());
    }
    s.slots.push_back(std::move(slot));
  }
  for (State::Group &group : s.groups) {
    std::vector<std::int32_t> levels;
    for (const std::size_t p : group.planes) levels.push_back(s.mode.planes[p].levels);
    group.halftoner.emplace(width, levels);
    group.tones.assign(group.planes.size(), nullptr);
    group.levels.assign(group.planes.size(), nullptr);
    group.nextRow = 0;
    group.busy = false;
  }
}

void RowPipeline::Put(const std::uint8_t *pixels, const Take &take) {
  State &s = *state_;
  std::unique_lock<std::mutex> held(s.lock);
  State::Slot &slot = s.Reserve(held, take);
  // No worker looks at a slot that is empty, so the copy needs no lock.
  held.unlock();
  std::memcpy(slot.input.data(), pixels, slot.input.size());
  held.lock();
  s.Filled(held, slot, take);
}

void RowPipeline::Put(RowTask task, const Take &take) {
  State &s = *state_;
  std::unique_lock<std::mutex> held(s.lock);
  State::Slot &slot = s.Reserve(held, take);
  slot.task = std::move(task);
  s.Filled(held, slot, take);
}

void RowPipeline::Drain(const Take &take) {
  State &s = *state_;
  std::unique_lock<std::mutex> held(s.lock);
  while (s.taken < s.put) s.Step(held, take);
  s.ThrowIfBroken();
}

}  // namespace rasterout::render
