/*
 * Checks a command stream held in memory against its grammar and gathers facts on its pages, bands
 * and planes. Reader::Run cuts off one command at a time with ReadFrame, which proves that its
 * parameters lie inside the stream, and passes it to Take, a state machine over page header and
 * body that then reports it to the callback. Fail throws a Violation from any depth; the two entry
 * points turn it into a StreamInfo error or a runtime_error. WalkBandData serves both: Reader
 * checks and measures with it, DecodeBandData collects the bytes.
 */
#include "stream_reader.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace rasterout::tool {

namespace {

// The largest decoded line of a plane coding, in bytes: the bytes that hold
// kMaxPixelsPerLine pixels, or their six-level packing (two bytes per three
// line bytes, the last group rounded up).
std::int32_t MaxLineBytes(const PlaneCoding *coding) {
  if (coding == nullptr) return kMaxLineBytes;
  const std::int32_t lineBytes = (kMaxPixelsPerLine * coding->bitsPerPixel + 7) / 8;
  // A line of 100 bytes makes (100 + 2) / 3 = 34 groups, so 68 packed bytes.
  if (coding->packed) return 2 * ((lineBytes + 2) / 3);
  return lineBytes;
}

std::string Hex(std::uint8_t byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

std::string HexNumber(std::uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// Thrown by Fail and not derived from std::exception, so a handler for that type does not stop it;
// a new entry point that calls ReadFrame or WalkBandData must catch it too.
struct Violation {
  StreamError error;
};

[[noreturn]] void Fail(std::size_t offset, std::string command, std::string message) {
  throw Violation{StreamError{offset, std::move(command), std::move(message)}};
}

bool KnownLetter(std::uint8_t letter) {
  for (char known : {'I', 'J', 'm', 'U', 'r', 'e', 'L', 'N'}) {
    if (letter == static_cast<std::uint8_t>(known)) return true;
  }
  return false;
}

// The parameter length every fixed command must carry (ESC ( L: 4 or 8).
std::uint32_t FixedLength(char letter) {
  switch (letter) {
    case 'I':
    case 'J':
    case 'm': return 1;
    case 'U': return 1595;
    case 'r':
    case 'e': return 2;
    // 0 stands for a length that varies: ReadFrame tests L and N on its own.
    default: return 0;
  }
}

// One framed command: 1B 28, a known letter, a length that the stream holds.
struct Frame {
  std::size_t offset = 0;
  char letter = 0;
  std::size_t parameters = 0;  // offset of the first parameter byte
  std::uint32_t length = 0;
  std::string name;
  std::size_t End() const { return parameters + length; }
};

// Needs at below size, since data[at] is read even to word the first error. A returned frame ends
// at or before size, and later code reads its parameters without testing the stream's end again.
Frame ReadFrame(const std::uint8_t *data, std::size_t size, std::size_t at) {
  const std::size_t left = size - at;
  if (left < 2 || data[at] != 0x1B || data[at + 1] != 0x28) {
    if (left == 1 && data[at] == 0x1B) Fail(at, "", "stream ends inside a command: 1 byte left");
    std::string found = Hex(data[at]);
    if (left >= 2) {
      found += ' ';
      found += Hex(data[at + 1]);
    }
    Fail(at, "", "expected a command (1B 28), found " + found);
  }
  if (left < 3) Fail(at, "", "stream ends after 1B 28, before the command letter");
  const std::uint8_t letter = data[at + 2];
  if (!KnownLetter(letter)) {
    // A letter that would not show in the message, a space included, is given as hex instead.
    const bool printable = letter >= 0x21 && letter <= 0x7E;
    Fail(at, printable ? CommandName(static_cast<char>(letter)) : "1B 28 " + Hex(letter),
         "unknown command (letter " + Hex(letter) + "); only ESC ( I, J, m, U, r, e, L and N are written");
  }
  Frame frame;
  frame.offset = at;
  frame.letter = static_cast<char>(letter);
  frame.name = CommandName(frame.letter);
  // Every length is 16-bit little-endian but that of the band data, which is 32-bit.
  const std::size_t lengthBytes = frame.letter == 'N' ? 4 : 2;
  if (left < 3 + lengthBytes) {
    Fail(at, frame.name,
         "stream ends inside the " + std::to_string(lengthBytes) + "-byte length field (" +
             std::to_string(left - 3) + " left)");
  }
  std::uint32_t length = 0;
  // The low byte comes first: 3B 06 gives 0x3B + 0x0600 = 1595, the length a U must have.
  for (std::size_t k = 0; k < lengthBytes; ++k)
    length |= static_cast<std::uint32_t>(data[at + 3 + k]) << (8 * k);
  frame.length = length;
  frame.parameters = at + 3 + lengthBytes;
  const std::uint32_t fixed = FixedLength(frame.letter);
  if (fixed != 0 && length != fixed) {
    Fail(at, frame.name, "expected length " + std::to_string(fixed) + ", found " + std::to_string(length));
  }
  if (frame.letter == 'L' && length != 4 && length != 8) {
    Fail(at, frame.name, "expected length 4 (CMYk) or 8 (CMYcmkHL), found " + std::to_string(length));
  }
  // With at least one parameter byte, WalkBandData can read the first one without a test.
  if (frame.letter == 'N' && length < 1) Fail(at, frame.name, "length 0: expected at least 1 (the byte 46)");
  // Subtracting avoids a sum that could wrap where size_t has 32 bits. The difference cannot go
  // below 0, because the length field was found to fit just above.
  if (length > size - frame.parameters) {
    Fail(at, frame.name,
         "length " + std::to_string(length) + " runs past the end of the stream (" +
             std::to_string(size - frame.parameters) + " bytes follow)");
  }
  return frame;
}

// Walks the PackBits records of a band data command and hands each decoded
// run to emit(line, byteOrNull, count): a literal passes its bytes one run
// of 1 at a time, a repeat one run of count.  Checks the records, the line
// terminators and the line cap; returns the longest line's decoded bytes.
template <typename Emit>
std::int32_t WalkBandData(const std::uint8_t *data, const Frame &frame, std::int32_t plane,
                          std::int32_t bandHeight, const PlaneCoding *coding, Emit &&emit) {
  const std::string planeText = "plane " + std::to_string(plane);
  if (data[frame.parameters] != 0x46) {
    Fail(frame.offset, frame.name, "expected 46 after the length, found " + Hex(data[frame.parameters]));
  }
  // An empty plane is the byte 46 alone, with no line terminators, so the terminator count below
  // must not be applied to it.
  if (frame.length == 1) return 0;
  const std::int32_t cap = MaxLineBytes(coding);
  const bool packed = coding != nullptr && coding->packed;
  const std::size_t end = frame.End();
  std::size_t at = frame.parameters + 1;
  std::int32_t terminators = 0;
  std::int32_t lineBytes = 0;
  std::int32_t longest = 0;
  bool endsWithTerminator = false;
  while (at < end) {
    const std::uint8_t header = data[at];
    if (header == 0x80) {
      // The longest line is updated at terminators alone; data after the last one is refused
      // below, so no line is missed.
      longest = std::max(longest, lineBytes);
      lineBytes = 0;
      ++terminators;
      endsWithTerminator = true;
      ++at;
      continue;
    }
    endsWithTerminator = false;
    std::int32_t count;
    std::size_t bytes;
    // A literal header holds the count less one: 02 AA BB CC gives the three bytes AA BB CC.
    if (header < 0x80) {
      count = header + 1;
      bytes = static_cast<std::size_t>(count);
      // Measured to the end of this command, not of the stream, so a record cannot take bytes from
      // the next command. As at is below end, the subtraction does not wrap.
      if (end - at - 1 < bytes) {
        Fail(frame.offset, frame.name,
             planeText + ": literal record at offset " + std::to_string(at) + " needs " +
                 std::to_string(count) + " bytes, " + std::to_string(end - at - 1) + " left in the command");
      }
    } else {
      // A repeat header runs from 81 to FF, which is 128 down to 2 copies: FE 55 gives 257 - 254 =
      // 3 bytes of 55.
      count = 257 - header;
      bytes = 1;
      if (end - at - 1 < 1) {
        Fail(frame.offset, frame.name,
             planeText + ": repeat record at offset " + std::to_string(at) + " has no byte to repeat");
      }
    }
    // Tested before emit, so a receiver gets no run that would take the line past the cap.
    if (lineBytes + count > cap) {
      Fail(frame.offset, frame.name,
           planeText + ": line " + std::to_string(terminators) + " decodes to more than " +
               std::to_string(cap) + " bytes (more than " + std::to_string(kMaxPixelsPerLine) + " pixels)");
    }
    for (std::size_t k = 0; k < bytes; ++k) {
      const std::uint8_t value = data[at + 1 + k];
      // 26 is 2 * 9 + 2 * 3 + 2, the largest three-digit base-3 number. Five bits reach 31, and 27
      // would already give LinePixels a first digit of 3.
      if (packed && (value & 0x1F) > 26) {
        Fail(frame.offset, frame.name,
             planeText + ": packed byte " + Hex(value) + " at offset " + std::to_string(at + 1 + k) +
                 " holds " + std::to_string(value & 0x1F) +
                 " in its low five bits, more than 26 (three digits of 0 to 2)");
      }
      // The number of terminators seen so far is also the index, from 0, of the line being
      // decoded.
      emit(terminators, value, header < 0x80 ? 1 : count);
    }
    lineBytes += count;
    at += 1 + bytes;
  }
  if (terminators != bandHeight) {
    Fail(frame.offset, frame.name,
         "expected " + std::to_string(bandHeight) + " line terminators in " + planeText + ", found " +
             std::to_string(terminators));
  }
  if (!endsWithTerminator) {
    Fail(frame.offset, frame.name, planeText + ": line data after the last line terminator");
  }
  // Blank lines are fine beside lines with data and show as two terminators in a row; longest
  // stays 0 just when the whole plane is blank.
  if (longest == 0) {
    Fail(frame.offset, frame.name,
         planeText + " has line terminators but no line data (an empty plane has length 1)");
  }
  return longest;
}

// Holds the state of one reading. It keeps the data pointer, the mode and the callback by
// reference without copying them, so they must outlive Run.
class Reader {
 public:
  Reader(const std::uint8_t *data, std::size_t size, const PrintMode *mode,
         const std::function<void(const Command &)> &onCommand)
      : data_(data), size_(size), mode_(mode), onCommand_(onCommand) {}

  // A frame has at least five bytes of letter and length field, so the loop moves on each time.
  // After a violation info_ keeps what was gathered before it, though the page in progress has no
  // byte count yet. info_ is moved out at the end, so one Reader serves one Run. An empty stream
  // is valid and has no pages.
  StreamInfo Run() {
    try {
      std::size_t at = 0;
      while (at < size_) {
        const Frame frame = ReadFrame(data_, size_, at);
        Take(frame);
        at = frame.End();
      }
      Finish();
      info_.valid = true;
    } catch (const Violation &violation) {
      info_.valid = false;
      info_.error = violation.error;
    }
    return std::move(info_);
  }

 private:
  enum class State { kPageStart, kBandHeight, kDeviceFlag, kDeviceBlock, kBody };

  // Does not test k: callers stay within the length that FixedLength has enforced for the letter.
  std::uint8_t Byte(const Frame &frame, std::size_t k) const { return data_[frame.parameters + k]; }
  // Needs a page to exist, so it may be used from StartPage's emplace_back on. That call can move
  // the pages, so a reference must not be kept across it.
  PageInfo &Page() { return info_.pages.back(); }

  // Reads mode_, so callers test it for null first.
  [[noreturn]] void Disagree(const Frame &frame, const std::string &what) const {
    Fail(frame.offset, frame.name,
         what + ", which does not agree with the print mode " + OptionsText(mode_->options) + " (" +
             std::to_string(mode_->planes.size()) + " planes " + mode_->colorOrder + ", band height " +
             std::to_string(mode_->bandHeight) + ", " +
             (mode_->deviceBlockIndex == 7 ? "no device block" : "a device block") + ")");
  }

  [[noreturn]] void Unexpected(const Frame &frame, const std::string &expected) const {
    Fail(frame.offset, frame.name, "expected " + expected + ", found " + frame.name);
  }

  void Report(Command &command, const Frame &frame) {
    if (!onCommand_) return;
    command.offset = frame.offset;
    command.size = frame.End() - frame.offset;
    command.letter = frame.letter;
    command.page = static_cast<std::int32_t>(info_.pages.size());
    onCommand_(command);
  }

  void Take(const Frame &frame) {
    Command command;
    switch (state_) {
      case State::kPageStart:
        if (frame.letter != 'I') Unexpected(frame, "a page header ESC ( I");
        StartPage(frame);
        break;
      case State::kBandHeight: {
        if (frame.letter != 'J') Unexpected(frame, "ESC ( J (band height) after ESC ( I");
        const std::int32_t height = Byte(frame, 0);
        if (height != 8 && height != 16) {
          Fail(frame.offset, frame.name, "expected band height 08 or 10, found " + Hex(Byte(frame, 0)));
        }
        if (mode_ != nullptr && height != mode_->bandHeight) {
          Disagree(frame, "band height " + std::to_string(height));
        }
        Page().bandHeight = height;
        command.value = height;
        state_ = State::kDeviceFlag;
        break;
      }
      case State::kDeviceFlag: {
        if (frame.letter != 'm') Unexpected(frame, "ESC ( m (device block flag) after ESC ( J");
        const std::uint8_t flag = Byte(frame, 0);
        if (flag > 1) Fail(frame.offset, frame.name, "expected 00 or 01, found " + Hex(flag));
        // A deviceBlockIndex of 7 means that the mode has no device block, so flag 1 must go with
        // any other index.
        if (mode_ != nullptr && (flag == 1) != (mode_->deviceBlockIndex != 7)) {
          Disagree(frame, flag == 1 ? "a device block follows" : "no device block follows");
        }
        Page().deviceBlock = flag == 1;
        command.value = flag;
        state_ = flag == 1 ? State::kDeviceBlock : State::kBody;
        break;
      }
      case State::kDeviceBlock:
        if (frame.letter != 'U') Unexpected(frame, "the device block ESC ( U that ESC ( m 01 announces");
        state_ = State::kBody;
        break;
      case State::kBody: TakeBody(frame, command); break;
    }
    Report(command, frame);
  }

  void StartPage(const Frame &frame) {
    if (Byte(frame, 0) != 0x01)
      Fail(frame.offset, frame.name, "expected parameter 01, found " + Hex(Byte(frame, 0)));
    if (!info_.pages.empty()) Page().bytes = frame.offset - Page().offset;
    info_.pages.emplace_back();
    Page().offset = frame.offset;
    state_ = State::kBandHeight;
    bodyStarted_ = false;
    bandIndex_ = 0;
    planeInBand_ = 0;
    skipRunOffset_ = kNone;
    lastSkip_ = 0;
    colorOrderOffset_ = kNone;
  }

  // 4 or 8 once the colour order is known, as the L command accepts no other length.
  std::int32_t PlaneCount() { return static_cast<std::int32_t>(Page().colorOrder.size()); }

  void TakeBody(const Frame &frame, Command &command) {
    // Once plane 0 of a band is read, the other planes must follow without a break, so even a new
    // page is refused until planeInBand_ is back at 0.
    if (planeInBand_ != 0 && frame.letter != 'N') {
      Fail(frame.offset, frame.name,
           "expected band data ESC ( N for plane " + std::to_string(planeInBand_) + " of band " +
               std::to_string(bandIndex_) + ", found " + frame.name);
    }
    switch (frame.letter) {
      case 'I':
        // EndPage must come first: StartPage clears the pending skip that EndPage looks for.
        EndPage();
        StartPage(frame);
        return;
      case 'J':
      case 'm':
      case 'U': Fail(frame.offset, frame.name, "belongs in the page header, right after ESC ( I");
      case 'r': {
        // The option itself does not set bodyStarted_, so a repeat is caught by the value already
        // stored. A skip, a colour order or band data sets the flag and closes the place for an
        // option.
        if (bodyStarted_ || Page().pageOption >= 0) {
          Fail(frame.offset, frame.name, "the page option comes once, right after the page header");
        }
        if (Byte(frame, 0) != 0x62)
          Fail(frame.offset, frame.name, "expected first byte 62, found " + Hex(Byte(frame, 0)));
        const std::uint8_t option = Byte(frame, 1);
        if (option != 0 && option != 1 && option != 3) {
          Fail(frame.offset, frame.name, "expected option byte 00, 01 or 03, found " + Hex(option));
        }
        Page().pageOption = option;
        command.value = option;
        return;
      }
      case 'e': {
        // The count is big-endian, unlike every length field.
        const std::int32_t count = (Byte(frame, 0) << 8) | Byte(frame, 1);
        if (count < 1 || count > 0x7FFF) {
          Fail(frame.offset, frame.name,
               "expected a skip of 1 to 7FFF bands, found " + HexNumber(static_cast<std::uint32_t>(count)));
        }
        // A skip of 40000 bands is 7FFF (32767) and then 1C41 (7233). Another skip after that is
        // refused, since 7233 was not a full piece. A colour order in between does not end the
        // run; a finished band does.
        if (skipRunOffset_ != kNone && lastSkip_ != 0x7FFF) {
          Fail(frame.offset, frame.name,
               "follows a skip of " + HexNumber(static_cast<std::uint32_t>(lastSkip_)) +
                   " bands; a long skip is pieces of 7FFF, then the rest");
        }
        // The run's first offset is kept, so EndPage can point at where a trailing skip began.
        if (skipRunOffset_ == kNone) skipRunOffset_ = frame.offset;
        lastSkip_ = count;
        bodyStarted_ = true;
        bandIndex_ += count;
        Page().bandsSkipped += count;
        command.value = count;
        return;
      }
      case 'L': {
        if (colorOrderOffset_ != kNone) {
          Fail(frame.offset, frame.name,
               "a second colour order on the page (the first is at offset " +
                   std::to_string(colorOrderOffset_) + ")");
        }
        const std::string letters(reinterpret_cast<const char *>(data_ + frame.parameters), frame.length);
        const std::string expected = frame.length == 4 ? "CMYk" : "CMYcmkHL";
        if (letters != expected) {
          std::string found;
          for (char c : letters) found += Hex(static_cast<std::uint8_t>(c)) + " ";
          // Drops the space after the last byte; there are at least four letters, so found is not
          // empty.
          found.pop_back();
          Fail(frame.offset, frame.name, "expected the letters " + expected + ", found " + found);
        }
        // This match is what lets TakeBandData index the mode's planes by the stream's plane
        // number. It relies on the mode having one plane coding per letter.
        if (mode_ != nullptr && letters != mode_->colorOrder) {
          Disagree(frame, "colour order " + letters + " (" + std::to_string(letters.size()) + " planes)");
        }
        colorOrderOffset_ = frame.offset;
        bodyStarted_ = true;
        Page().colorOrder = letters;
        // One entry per plane, which TakeBandData then adds to by plane number.
        Page().planeBytes.assign(letters.size(), 0);
        Page().planeLongestLine.assign(letters.size(), 0);
        command.colorOrder = letters;
        return;
      }
      case 'N': TakeBandData(frame, command); return;
      default: return;  // every letter was checked by ReadFrame
    }
  }

  // Takes one plane of the current band, in the page's colour order. The records are walked before
  // anything is stored, so a plane with broken records leaves no trace in the page's facts.
  void TakeBandData(const Frame &frame, Command &command) {
    PageInfo &page = Page();
    if (colorOrderOffset_ == kNone) {
      Fail(frame.offset, frame.name, "band data before the page's colour order ESC ( L");
    }
    const std::int32_t plane = planeInBand_;
    const PlaneCoding *coding = mode_ != nullptr ? &mode_->planes[static_cast<std::size_t>(plane)] : nullptr;
    // The decoded bytes are dropped: the walk is made for its checks and for the longest line.
    const std::int32_t longest = WalkBandData(data_, frame, plane, page.bandHeight, coding,
                                              [](std::int32_t, std::uint8_t, std::int32_t) {});
    // Plane 0 opens the band's entry, and the planes after it add their offsets to that entry.
    if (plane == 0) {
      page.bands.emplace_back();
      page.bands.back().index = bandIndex_;
      bandOffset_ = frame.offset;
      bandHasData_ = false;
    }
    page.bands.back().planeOffset.push_back(frame.offset);
    // Length 1 is the byte 46 alone, so a longer command means the plane has data.
    bandHasData_ = bandHasData_ || frame.length > 1;
    const auto p = static_cast<std::size_t>(plane);
    // Counts the whole command with its header: an empty plane adds 2 + 1 + 4 + 1 = 8 bytes.
    page.planeBytes[p] += frame.End() - frame.offset;
    page.planeLongestLine[p] = std::max(page.planeLongestLine[p], longest);
    command.band = bandIndex_;
    command.plane = plane;
    command.ink = page.colorOrder[static_cast<std::size_t>(plane)];
    command.length = frame.length;
    command.longestLine = longest;
    bodyStarted_ = true;
    // With CMYk the fourth plane makes this 4 and closes the band. Only now can a band that is
    // blank in each plane be known, so that error points back at plane 0, though the earlier
    // planes were already reported.
    if (++planeInBand_ == PlaneCount()) {
      if (!bandHasData_) {
        Fail(bandOffset_, frame.name,
             "band " + std::to_string(bandIndex_) +
                 " has no data in any plane (a band without ink is skipped, not written)");
      }
      planeInBand_ = 0;
      ++bandIndex_;
      ++page.bandsWritten;
      // A written band ends the run of skips, so the next skip may have any count again.
      skipRunOffset_ = kNone;
      lastSkip_ = 0;
    }
  }

  void EndPage() {
    if (skipRunOffset_ != kNone) {
      Fail(skipRunOffset_, "ESC ( e",
           "skip not followed by a band (blank bands at the end of a page are not written)");
    }
  }

  // Decides whether the stream may stop here. Errors carry the stream's size as their offset, the
  // place where the next command was expected.
  void Finish() {
    switch (state_) {
      case State::kPageStart: return;  // no page at all
      case State::kBandHeight: Fail(size_, "", "stream ends inside the page header: expected ESC ( J");
      case State::kDeviceFlag: Fail(size_, "", "stream ends inside the page header: expected ESC ( m");
      case State::kDeviceBlock: Fail(size_, "", "stream ends inside the page header: expected ESC ( U");
      case State::kBody:
        if (planeInBand_ != 0) {
          Fail(size_, "",
               "stream ends inside band " + std::to_string(bandIndex_) + ": expected band data for plane " +
                   std::to_string(planeInBand_));
        }
        EndPage();
        Page().bytes = size_ - Page().offset;
        return;
    }
  }

  // The largest size_t, which cannot be the offset of a command; 0 would not do, as it is a real
  // offset.
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  const std::uint8_t *data_;
  std::size_t size_;
  const PrintMode *mode_;
  const std::function<void(const Command &)> &onCommand_;
  StreamInfo info_;
  State state_ = State::kPageStart;
  bool bodyStarted_ = false;
  // Counts from 0 on each page and moves on for skipped and written bands alike, so a band's index
  // gives its place down the page.
  std::int64_t bandIndex_ = 0;
  // The plane expected next; 0 also means that no band is open.
  std::int32_t planeInBand_ = 0;
  std::size_t bandOffset_ = 0;
  bool bandHasData_ = false;
  std::size_t skipRunOffset_ = kNone;  // of the first skip not yet followed by a band
  std::int32_t lastSkip_ = 0;
  std::size_t colorOrderOffset_ = kNone;
};

}  // namespace

std::string CommandName(char letter) { return std::string("ESC ( ") + letter; }

StreamInfo ReadStream(const std::uint8_t *data, std::size_t size, const PrintMode *mode,
                      const std::function<void(const Command &)> &onCommand) {
  // An unusable mode is the caller's mistake, not the stream's, so it throws instead of coming
  // back as a StreamInfo error.
  if (mode != nullptr && !mode->usable)
    throw std::invalid_argument("ReadStream: the print mode is not usable");
  return Reader(data, size, mode, onCommand).Run();
}

// Decodes one band data command without a plane coding, so bytes are returned as they are, with no
// check of packed digits. An empty plane makes no call to emit and gives bandHeight empty lines.
std::vector<std::vector<std::uint8_t>> DecodeBandData(const std::uint8_t *data, std::size_t size,
                                                      std::size_t offset, std::int32_t bandHeight) {
  std::vector<std::vector<std::uint8_t>> lines(static_cast<std::size_t>(bandHeight));
  try {
    const Frame frame = ReadFrame(data, size, offset);
    if (frame.letter != 'N') throw std::runtime_error("no band data command");
    WalkBandData(data, frame, 0, bandHeight, nullptr,
                 [&](std::int32_t line, std::uint8_t value, std::int32_t count) {
                   lines[static_cast<std::size_t>(line)].insert(lines[static_cast<std::size_t>(line)].end(),
                                                                static_cast<std::size_t>(count), value);
                 });
  } catch (const Violation &violation) {
    throw std::runtime_error("offset " + std::to_string(violation.error.offset) + ": " +
                             violation.error.message);
  }
  return lines;
}

// Counts the pixels that whole bytes hold, so unused places in a line's last byte are included. At
// 2 bits per pixel, 10 bytes give 40 pixels; packed, they give 30.
std::int64_t PixelsOfLineBytes(std::int64_t bytes, const PlaneCoding &coding) {
  if (coding.packed) return bytes * 3;  // two packed bytes hold six pixels
  return bytes * (8 / coding.bitsPerPixel);
}

// Turns decoded bytes into one level per pixel, leftmost first. Packed bytes must have passed the
// limit of 26, or a first digit of 3 would come out.
std::vector<std::uint8_t> LinePixels(const std::vector<std::uint8_t> &line, const PlaneCoding &coding) {
  std::vector<std::uint8_t> pixels;
  pixels.reserve(static_cast<std::size_t>(PixelsOfLineBytes(static_cast<std::int64_t>(line.size()), coding)));
  if (coding.packed) {
    // Each byte holds three levels: bits 7, 6, 5 are their high parts (3 or
    // more), the low five bits the base-3 number of their digits (level - 3h).
    for (std::uint8_t byte : line) {
      const std::int32_t digits = byte & 0x1F;
      // Byte 45 has low bits 5, so digits 0, 1, 2, and of its top three bits just bit 6 is set:
      // the levels are 0, 3 + 1 = 4 and 2.
      const std::int32_t digit[3] = {digits / 9, (digits / 3) % 3, digits % 3};
      for (std::int32_t k = 0; k < 3; ++k) {
        const std::int32_t high = (byte >> (7 - k)) & 1;
        pixels.push_back(static_cast<std::uint8_t>(3 * high + digit[k]));
      }
    }
    return pixels;
  }
  const std::int32_t bits = coding.bitsPerPixel;
  const std::int32_t perByte = 8 / bits;
  const std::int32_t mask = (1 << bits) - 1;
  for (std::uint8_t byte : line) {
    for (std::int32_t k = 0; k < perByte; ++k) {
      // The first pixel sits in the highest bits: at 2 bits the shifts are 6, 4, 2, 0, and 1B
      // gives 0, 1, 2, 3.
      pixels.push_back(static_cast<std::uint8_t>((byte >> (8 - bits * (k + 1))) & mask));
    }
  }
  return pixels;
}

}  // namespace rasterout::tool
