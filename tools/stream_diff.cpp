/*
 * Compares two print streams page by page and band by band, and passes each difference found to a
 * callback that can end the comparison. Comparison peeks at the next unit of both streams,
 * compares, and pops only what it has dealt with, which keeps the two sides in step even when one
 * lacks a band. ComparePage handles one page and CompareBands finds the first differing dot or
 * byte of a band. Report is the single route to the callback, and a broken stream ends the run
 * through Look with failed set in the result.
 */
#include "stream_diff.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "reader/levels.h"
#include "stream_steps.h"

namespace rasterout::tool {

namespace {

std::string Hex2(std::int32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
  return text;
}

// A negative option means that none was given.
std::string OptionText(std::int32_t option) { return option < 0 ? std::string("none") : Hex2(option); }

// The first position where two lines differ, the shorter one counted as 0
// past its end (lines keep no trailing blank bytes); -1 when they agree.
std::int64_t FirstDifference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::size_t common = std::min(a.size(), b.size());
  // Zero bytes past the shorter line count as equal: {1, 0} and {1} agree, while {1, 0, 5} and {1}
  // first differ at position 2.
  if (common == 0 || std::memcmp(a.data(), b.data(), common) == 0) {
    const std::span<const std::uint8_t> rest = a.size() > b.size() ? a.subspan(common) : b.subspan(common);
    const auto inked = std::find_if(rest.begin(), rest.end(), [](std::uint8_t value) { return value != 0; });
    return inked == rest.end()
               ? -1
               : static_cast<std::int64_t>(common + static_cast<std::size_t>(inked - rest.begin()));
  }
  // No bound is needed, since memcmp has already found a difference within the common length.
  for (std::size_t k = 0;; ++k) {
    if (a[k] != b[k]) return static_cast<std::int64_t>(k);
  }
}

// A missing band or plane gives an empty span, which FirstDifference treats as a blank line. The
// line number is not checked, so callers keep it below the band height. The span borrows the
// band's bytes.
std::span<const std::uint8_t> LineOf(const reader::Band *band, std::size_t plane, std::size_t line) {
  if (band == nullptr || plane >= band->lines.size()) return {};
  return band->lines[plane][line];
}

// Holds the state of one comparison, with stop_ set once the callback has asked to end. The
// callback is kept by reference, so it must outlive this object.
class Comparison {
 public:
  Comparison(const std::string &pathA, const std::string &pathB, const reader::ModeFacts *mode,
             const std::function<bool(const Difference &)> &onDifference)
      : a_(pathA, mode), b_(pathB, mode), mode_(mode), onDifference_(onDifference) {}

  DiffResult Run() {
    std::int32_t page = 0;
    while (!stop_) {
      const Unit *ua = Look(a_);
      const Unit *ub = Look(b_);
      if (ua == nullptr || ub == nullptr) return result_;
      if (ua->kind == UnitKind::kEnd && ub->kind == UnitKind::kEnd) break;
      // page still counts the pages completed on both sides. If A has 2 pages and B has 3, the
      // text is "A ends after 2 pages, B has a page 3".
      if (ua->kind == UnitKind::kEnd || ub->kind == UnitKind::kEnd) {
        const char *shorter = ua->kind == UnitKind::kEnd ? "A" : "B";
        const char *longer = ua->kind == UnitKind::kEnd ? "B" : "A";
        Report(std::string(shorter) + " ends after " + std::to_string(page) + " page" +
               (page == 1 ? "" : "s") + ", " + longer + " has a page " + std::to_string(page + 1));
        break;
      }
      ++page;
      if (!ComparePage(page)) return result_;
    }
    if (stop_) return result_;
    // These checks run only when both streams have reached their end and nothing was reported, so
    // a difference already found hides them. They catch streams whose pages match but whose bytes
    // do not, naming the device block first as the closer cause.
    if (result_.same && deviceBlockPage_ != 0) {
      Report("same pages, different bytes in a device block (page " + std::to_string(deviceBlockPage_) + ")");
    } else if (result_.same && (a_.Bytes() != b_.Bytes() || a_.Hash() != b_.Hash())) {
      Report("same pages, different bytes: " + std::to_string(a_.Bytes()) + " in A, " +
             std::to_string(b_.Bytes()) + " in B");
    }
    return result_;
  }

 private:
  // The next unit, or null when the stream broke (the result says why).
  const Unit *Look(SteppedStream &stream) {
    const Unit *unit = stream.Peek();
    if (unit == nullptr) {
      const reader::StreamError &error = stream.Error();
      result_.failed = true;
      result_.message = stream.Name() + ": offset " + std::to_string(error.offset) + ": " + error.command +
                        (error.command.empty() ? "" : ": ") + error.message;
    }
    return unit;
  }

  // Without a band the callback gets a Difference holding only the text. A false return sets
  // stop_, which the callers test before doing more work.
  void Report(const std::string &text, const Difference *band = nullptr) {
    result_.same = false;
    Difference plain;
    plain.text = text;
    if (!onDifference_(band != nullptr ? *band : plain)) stop_ = true;
  }

  // From the page's first unit to its end on both sides.
  bool ComparePage(std::int32_t page) {
    // The return value is false only when a stream broke. A stop asked for by the callback returns
    // true, and Run sees it in stop_.
    std::vector<std::uint8_t> blockA, blockB;
    for (auto [stream, block] : {std::pair{&a_, &blockA}, std::pair{&b_, &blockB}}) {
      const Unit *unit = Look(*stream);
      if (unit == nullptr) return false;
      // The device block is an optional unit ahead of the page settings. Its bytes are copied
      // before Pop moves the stream on, since both blocks are compared later.
      if (unit->kind == UnitKind::kDeviceBlock) {
        *block = unit->block;
        stream->Pop();
      }
    }
    const Unit *ua = Look(a_);
    const Unit *ub = Look(b_);
    if (ua == nullptr || ub == nullptr) return false;
    const reader::PageInfo pa = ua->page, pb = ub->page;
    a_.Pop();
    b_.Pop();
    const std::string at = "page " + std::to_string(page) + " setting: ";
    bool comparable = true;
    if (pa.bandHeight != pb.bandHeight) {
      Report(at + "band height " + std::to_string(pa.bandHeight) + " in A, " + std::to_string(pb.bandHeight) +
             " in B");
      // With different heights, bands of the same index cover different lines, so comparing them
      // would mean nothing. The loop below still pops them to reach the page end.
      comparable = false;
    }
    if (!stop_ && pa.deviceBlock != pb.deviceBlock) {
      Report(at + (pa.deviceBlock ? "a device block in A, none in B" : "no device block in A, one in B"));
    }
    if (!stop_ && pa.pageOption != pb.pageOption) {
      Report(at + "page option " + OptionText(pa.pageOption) + " in A, " + OptionText(pb.pageOption) +
             " in B");
    }
    // Only noted here: Run reports it at the end, and only if the pages show no other difference.
    if (deviceBlockPage_ == 0 && blockA != blockB) deviceBlockPage_ = page;
    bool orderChecked = false;
    while (!stop_) {
      ua = Look(a_);
      ub = Look(b_);
      if (ua == nullptr || ub == nullptr) return false;
      const bool bandA = ua->kind == UnitKind::kBand, bandB = ub->kind == UnitKind::kBand;
      // Neither side has a band left, so both are at their page end.
      if (!bandA && !bandB) break;
      // The colour order is read from a band unit, so the check waits until both sides have one.
      // It is made once per page, before the first pair is compared.
      if (!orderChecked && bandA && bandB) {
        orderChecked = true;
        if (ua->page.colorOrder != ub->page.colorOrder) {
          Report(at + "colour order " + ua->page.colorOrder + " in A, " + ub->page.colorOrder + " in B");
          comparable = false;
        }
      }
      // Merges the two band sequences by index. With bands 0 and 2 in A and 0, 1 and 2 in B, the
      // rounds take both, then B alone, then both. When A is not taken B must have a band, because
      // the loop has already ended if neither does.
      const bool both = bandA && bandB && ua->band.index == ub->band.index;
      const bool takeA = both || (bandA && (!bandB || ua->band.index < ub->band.index));
      const bool takeB = both || !takeA;
      if (comparable && !stop_) {
        CompareBands(page, takeA ? &ua->band : nullptr, takeB ? &ub->band : nullptr,
                     takeA ? ua->page.colorOrder : ub->page.colorOrder);
      }
      if (takeA) a_.Pop();
      if (takeB) b_.Pop();
    }
    if (stop_) return true;
    a_.Pop();  // both page ends
    b_.Pop();
    return true;
  }

  // Reports the first line and dot where the bands differ, if they do; a
  // missing band is the blank band the stream skipped.
  void CompareBands(std::int32_t page, const reader::Band *a, const reader::Band *b,
                    const std::string &order) {
    // At least one band is present. When both are, the merge has matched their indexes and the
    // page check their heights, so either can supply the index, the height and the number of
    // planes.
    const reader::Band &some = a != nullptr ? *a : *b;
    for (std::size_t p = 0; p < some.lines.size(); ++p) {
      const reader::PlaneFacts *coding = mode_ != nullptr ? &mode_->planes[p] : nullptr;
      for (std::size_t line = 0; line < static_cast<std::size_t>(some.height); ++line) {
        // Lines of the same bytes are the same dots: levels are worked out
        // only for lines that differ.
        if (FirstDifference(LineOf(a, p, line), LineOf(b, p, line)) < 0) continue;
        LineValues(a, p, line, coding, valuesA_);
        LineValues(b, p, line, coding, valuesB_);
        const std::int64_t at = FirstDifference(valuesA_, valuesB_);
        // Different bytes can still decode to the same levels, and such a line is no difference.
        if (at < 0) continue;
        const auto k = static_cast<std::size_t>(at);
        // A position past the end of the shorter line reads as 0, the same rule FirstDifference
        // used to find it.
        const std::int32_t x = k < valuesA_.size() ? valuesA_[k] : 0;
        const std::int32_t y = k < valuesB_.size() ? valuesB_[k] : 0;
        Difference difference;
        difference.text = "page " + std::to_string(page) + " band " + std::to_string(some.index) + " plane " +
                          std::to_string(p) + " (" + std::string(1, order[p]) + ") line " +
                          std::to_string(some.FirstLine() + static_cast<std::int64_t>(line)) +
                          (coding != nullptr ? " dot " + std::to_string(at) + ": level " + std::to_string(x) +
                                                   " in A, " + std::to_string(y) + " in B"
                                             : " byte " + std::to_string(at) + ": " + Hex2(x) + " in A, " +
                                                   Hex2(y) + " in B");
        difference.band = true;
        difference.page = page;
        // The bands are borrowed from units that are popped once this method returns, so the
        // callback should use them before it returns.
        difference.a = a;
        difference.b = b;
        difference.colorOrder = order;
        Report(difference.text, &difference);
        // One report per band is enough, and later lines and planes of it are not looked at.
        return;
      }
    }
  }

  SteppedStream a_, b_;
  const reader::ModeFacts *mode_;
  const std::function<bool(const Difference &)> &onDifference_;
  DiffResult result_;
  bool stop_ = false;
  std::int32_t deviceBlockPage_ = 0;  // the first page whose device blocks differ
  std::vector<std::uint8_t> valuesA_, valuesB_;
};

}  // namespace

// Gives the levels of a line when the plane's coding is known and its raw bytes otherwise. A
// missing band or plane leaves out empty, which stands for a blank line. out is cleared first, so
// one buffer can serve many calls.
void LineValues(const reader::Band *band, std::size_t plane, std::size_t line,
                const reader::PlaneFacts *coding, std::vector<std::uint8_t> &out) {
  out.clear();
  if (band == nullptr || plane >= band->lines.size()) return;
  const std::vector<std::uint8_t> &bytes = band->lines[plane][line];
  if (coding != nullptr) {
    reader::LineLevels(bytes, *coding, out);
  } else {
    out.assign(bytes.begin(), bytes.end());
  }
}

// Without a mode, differences are located by byte instead of by dot and level.
DiffResult CompareStreams(const std::string &pathA, const std::string &pathB, const reader::ModeFacts *mode,
                          const std::function<bool(const Difference &)> &onDifference) {
  return Comparison(pathA, pathB, mode, onDifference).Run();
}

}  // namespace rasterout::tool
