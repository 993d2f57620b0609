#include "stream_steps.h"

#include <utility>

namespace rasterout::tool {

// Units are taken one at a time: every event pauses the reader, so that at
// most one band waits on each side (the end of a stream can give three
// units at once: a page start, its end and the end).
SteppedStream::SteppedStream(const std::string &path, const reader::ModeFacts *mode)
    : input_(path, false), reader_(reader::ReaderOptions{mode, true}), piece_(std::size_t{1} << 16) {}

Unit &SteppedStream::Push(UnitKind kind, const reader::PageInfo &page) {
  units_.push_back(std::move(spare_));
  spare_ = Unit{};
  Unit &unit = units_.back();
  unit.kind = kind;
  unit.page = page;
  reader_.Pause();
  return unit;
}

void SteppedStream::OnPageStart(const reader::PageInfo &page) { Push(UnitKind::kPageStart, page); }

void SteppedStream::OnDeviceBlock(const reader::PageInfo &page, std::span<const std::uint8_t> block) {
  Push(UnitKind::kDeviceBlock, page).block.assign(block.begin(), block.end());
}

void SteppedStream::OnBand(const reader::PageInfo &page, const reader::Band &band) {
  Push(UnitKind::kBand, page).band = band;
}

void SteppedStream::OnPageEnd(const reader::PageInfo &page) { Push(UnitKind::kPageEnd, page); }

void SteppedStream::OnEnd(std::uint64_t, std::int32_t) { Push(UnitKind::kEnd, reader::PageInfo{}); }

const Unit *SteppedStream::Peek() {
  while (units_.empty() && !broken_) {
    if (at_ < size_) {
      const reader::ReadStatus status = reader_.Feed(std::span(piece_.data() + at_, size_ - at_), *this);
      at_ += reader_.Consumed();
      broken_ = status == reader::ReadStatus::kFailed;
    } else if (inputEnded_) {
      if (finished_) {
        Push(UnitKind::kEnd, reader::PageInfo{});  // the end, for every later look
        break;
      }
      broken_ = reader_.Finish(*this) != reader::ReadStatus::kDone;
      finished_ = true;
    } else {
      size_ = input_.Read(piece_.data(), piece_.size());
      at_ = 0;
      inputEnded_ = size_ == 0;
      bytes_ += size_;
      for (std::size_t k = 0; k < size_; ++k) hash_ = (hash_ ^ piece_[k]) * 1099511628211u;
    }
  }
  return units_.empty() ? nullptr : &units_.front();
}

void SteppedStream::Pop() {
  spare_ = std::move(units_.front());
  units_.pop_front();
}

}  // namespace rasterout::tool
