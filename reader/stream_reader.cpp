/*
 * Checks a print stream fed in pieces of any size and reports its pages, commands, skips and bands
 * to an EventSink. Feed drives two state machines: framing_ says which part of a command comes
 * next, page_ which command the page may have next. Short commands are gathered whole and go
 * through TakeCommand and TakeBody; band data is decoded as it arrives, from StartBandData over
 * TakeRecords to EndBandData. The first failure is kept and stops the reader for good. Finish has
 * to follow the last piece, since only it can tell a cut-off stream from a complete one and close
 * the last page.
 */
#include "reader/stream_reader.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace rasterout::reader {

namespace {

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

bool KnownLetter(std::uint8_t letter) {
  for (char known : {'I', 'J', 'm', 'U', 'r', 'e', 'L', 'N'}) {
    if (letter == static_cast<std::uint8_t>(known)) return true;
  }
  return false;
}

// The parameter length every fixed command must carry (ESC ( L: 4 or 8).
std::uint32_t FixedLength(char letter) {
  // 0 means that there is no single fixed length; HeaderComplete tests L and N by rules of their
  // own.
  switch (letter) {
    case 'I':
    case 'J':
    case 'm': return 1;
    case 'U': return 1595;
    case 'r':
    case 'e': return 2;
    default: return 0;
  }
}

// The largest decoded line of a plane coding, in bytes: the bytes that hold
// kMaxPixelsPerLine pixels, or their six-level packing (two bytes per three
// line bytes, the last group rounded up).
std::int32_t MaxLineBytes(const PlaneFacts *coding) {
  // Without a print mode the coding of the plane is not known, so the general limit applies.
  if (coding == nullptr) return kMaxLineBytes;
  // Both divisions round up. For a packed plane, 4 line bytes make (4 + 2) / 3 = 2 groups, so up
  // to 4 packed bytes.
  const std::int32_t lineBytes = (kMaxPixelsPerLine * coding->bitsPerPixel + 7) / 8;
  if (coding->packed) return 2 * ((lineBytes + 2) / 3);
  return lineBytes;
}

// A six-level byte holds three digits of 0 to 2 in its low five bits.
bool PackedByteFits(std::uint8_t value) { return (value & 0x1F) <= 26; }

constexpr std::size_t kHeadBytes = 5;      // 1B 28, letter, 16-bit length
constexpr std::size_t kBandHeadBytes = 7;  // 1B 28 4E, 32-bit length

}  // namespace

std::string CommandName(char letter) { return std::string("ESC ( ") + letter; }

StreamReader::StreamReader(ReaderOptions options) : options_(options) {}

// Only the first failure is stored, so a caller further up may run into another one without hiding
// the real cause. Callers have to return or test failed_ themselves, because nothing is thrown.
void StreamReader::Fail(std::uint64_t offset, std::string command, std::string message) {
  if (failed_) return;
  failed_ = true;
  error_ = StreamError{offset, std::move(command), std::move(message)};
}

// Reads options_.mode without a test, so it may be called only where a mode was given; each caller
// checks that first.
void StreamReader::Disagree(const std::string &what) {
  const ModeFacts &mode = *options_.mode;
  Fail(commandOffset_, name_,
       what + ", which does not agree with the print mode " + mode.name + " (" +
           std::to_string(mode.planes.size()) + " planes " + mode.colorOrder + ", band height " +
           std::to_string(mode.bandHeight) + ", " +
           (mode.deviceBlock ? "a device block" : "no device block") + ")");
}

void StreamReader::Unexpected(const std::string &expected) {
  Fail(commandOffset_, name_, "expected " + expected + ", found " + name_);
}

// Takes bytes until the piece is used up, a check fails or a pause is asked for. Commands may be
// split at any byte, since all progress is held in members and not in locals. Once the reader has
// failed or finished, further calls take nothing and repeat that status.
ReadStatus StreamReader::Feed(std::span<const std::uint8_t> bytes, EventSink &sink) {
  if (failed_ || finished_) return failed_ ? ReadStatus::kFailed : ReadStatus::kDone;
  // FrameHead gets no sink, yet the band data header it completes may have to announce the page;
  // StartBandData reaches the sink through this pointer, which is set anew on each call.
  sink_ = &sink;
  pause_ = false;
  const std::uint8_t *data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t at = 0;
  while (at < size && !failed_ && !pause_) {
    switch (framing_) {
      case Framing::kStart:
      case Framing::kLetter:
      case Framing::kLength: at += FrameHead(data + at, size - at); break;
      case Framing::kParameters: {
        const std::size_t take = std::min<std::size_t>(length_ - taken_, size - at);
        parameters_.insert(parameters_.end(), data + at, data + at + take);
        taken_ += static_cast<std::uint32_t>(take);
        at += take;
        offset_ += take;
        if (taken_ == length_) {
          // framing_ must still be kParameters while the command is handled: EndPage tells from it
          // that a following ESC ( I, and not the end of the stream, closes the page.
          TakeCommand(sink);
          framing_ = Framing::kStart;
        }
        break;
      }
      case Framing::kBandMarker:
        if (data[at] != 0x46) {
          Fail(commandOffset_, name_, "expected 46 after the length, found " + Hex(data[at]));
          break;
        }
        ++at;
        ++offset_;
        // The marker byte counts as part of the command's length. A plane without data has length
        // 1 and so is complete right here, without entering the record state.
        taken_ = 1;
        framing_ = Framing::kRecords;
        if (taken_ == length_) EndBandData(sink);
        break;
      case Framing::kRecords: {
        // Cut to what the command has left, so that TakeRecords cannot read into the next command
        // when both lie in one piece.
        const std::size_t piece = std::min<std::size_t>(length_ - taken_, size - at);
        at += TakeRecords(data + at, piece);
        if (!failed_ && taken_ == length_) EndBandData(sink);
        break;
      }
    }
  }
  // May be less than the size of the piece after a pause or a failure. The bytes beyond it are not
  // kept here, so after a pause they have to be fed again.
  consumed_ = at;
  if (failed_) return ReadStatus::kFailed;
  return pause_ ? ReadStatus::kPaused : ReadStatus::kMore;
}

// Gathers the command's 1B 28, letter and length field and checks each as
// soon as it is whole; returns the bytes used.
std::size_t StreamReader::FrameHead(const std::uint8_t *data, std::size_t size) {
  std::size_t used = 0;
  while (used < size && !failed_ && !pause_ && framing_ != Framing::kParameters &&
         framing_ != Framing::kBandMarker) {
    // Remembered at the first byte, because the header may be spread over several pieces and error
    // offsets refer to the start of the command.
    if (headBytes_ == 0) commandOffset_ = offset_;
    head_[headBytes_++] = data[used++];
    ++offset_;
    if (headBytes_ == 2) {
      if (head_[0] != 0x1B || head_[1] != 0x28) {
        // The command is left empty here since name_ still holds the name of the command before
        // this one.
        Fail(commandOffset_, "", "expected a command (1B 28), found " + Hex(head_[0]) + " " + Hex(head_[1]));
        break;
      }
      framing_ = Framing::kLetter;
    } else if (headBytes_ == 3) {
      const std::uint8_t letter = head_[2];
      if (!KnownLetter(letter)) {
        // A byte that does not print is shown in hex, so that the message holds no control
        // characters.
        const bool printable = letter >= 0x21 && letter <= 0x7E;
        Fail(
            commandOffset_, printable ? CommandName(static_cast<char>(letter)) : "1B 28 " + Hex(letter),
            "unknown command (letter " + Hex(letter) + "); only ESC ( I, J, m, U, r, e, L and N are written");
        break;
      }
      letter_ = static_cast<char>(letter);
      name_ = CommandName(letter_);
      framing_ = Framing::kLength;
    } else if (headBytes_ == (letter_ == 'N' ? kBandHeadBytes : kHeadBytes) && framing_ == Framing::kLength) {
      HeaderComplete();
    }
  }
  return used;
}

void StreamReader::HeaderComplete() {
  // Every length is 16-bit little-endian but that of the band data, which is 32-bit.
  const std::size_t lengthBytes = letter_ == 'N' ? 4 : 2;
  std::uint32_t length = 0;
  // Bytes 3B 06 give 3B + (06 << 8) = 063B, which is 1595, the length that ESC ( U must have.
  for (std::size_t k = 0; k < lengthBytes; ++k) length |= static_cast<std::uint32_t>(head_[3 + k]) << (8 * k);
  length_ = length;
  taken_ = 0;
  // Only the count is reset. The bytes stay in head_ until the next command begins, and
  // TakeCommand copies them from there for the device block.
  headBytes_ = 0;
  const std::uint32_t fixed = FixedLength(letter_);
  if (fixed != 0 && length != fixed) {
    Fail(commandOffset_, name_,
         "expected length " + std::to_string(fixed) + ", found " + std::to_string(length));
    return;
  }
  if (letter_ == 'L' && length != 4 && length != 8) {
    Fail(commandOffset_, name_, "expected length 4 (CMYk) or 8 (CMYcmkHL), found " + std::to_string(length));
    return;
  }
  if (letter_ == 'N') {
    if (length < 1) {
      Fail(commandOffset_, name_, "length 0: expected at least 1 (the byte 46)");
      return;
    }
    // The place of the command is checked before any of its data is read, so band data in the
    // wrong place fails at once and not after its whole length. If this fails, the new framing_
    // has no effect, as Feed stops on failed_.
    StartBandData();
    framing_ = Framing::kBandMarker;
    return;
  }
  parameters_.clear();
  framing_ = Framing::kParameters;
}

// Fills in what all commands share; the caller sets the rest before. The page number is taken from
// pages_, so a page header must be reported after StartPage has counted the new page.
void StreamReader::Report(Command &command, EventSink &sink) {
  command.offset = commandOffset_;
  command.size = (letter_ == 'N' ? kBandHeadBytes : kHeadBytes) + length_;
  command.letter = letter_;
  command.page = pages_;
  sink.OnCommand(command);
}

void StreamReader::TakeCommand(EventSink &sink) {
  Command command;
  // There is at least one parameter byte: HeaderComplete lets no letter but N through with length
  // 0, and N does not come this way.
  const std::uint8_t first = parameters_[0];
  switch (page_) {
    case Page::kNone:
      if (letter_ != 'I') return Unexpected("a page header ESC ( I");
      StartPage();
      break;
    case Page::kBandHeight: {
      if (letter_ != 'J') return Unexpected("ESC ( J (band height) after ESC ( I");
      const std::int32_t height = first;
      if (height != 8 && height != 16) {
        return Fail(commandOffset_, name_, "expected band height 08 or 10, found " + Hex(first));
      }
      if (options_.mode != nullptr && height != options_.mode->bandHeight) {
        return Disagree("band height " + std::to_string(height));
      }
      info_.bandHeight = height;
      command.value = height;
      page_ = Page::kDeviceFlag;
      break;
    }
    case Page::kDeviceFlag: {
      if (letter_ != 'm') return Unexpected("ESC ( m (device block flag) after ESC ( J");
      if (first > 1) return Fail(commandOffset_, name_, "expected 00 or 01, found " + Hex(first));
      if (options_.mode != nullptr && (first == 1) != options_.mode->deviceBlock) {
        return Disagree(first == 1 ? "a device block follows" : "no device block follows");
      }
      info_.deviceBlock = first == 1;
      command.value = first;
      page_ = first == 1 ? Page::kDeviceBlock : Page::kBody;
      break;
    }
    case Page::kDeviceBlock: {
      if (letter_ != 'U') return Unexpected("the device block ESC ( U that ESC ( m 01 announces");
      page_ = Page::kBody;
      Report(command, sink);
      // The sink gets the block as it stood in the stream, header included: 5 + 1595 = 1600 bytes.
      std::vector<std::uint8_t> block(head_, head_ + kHeadBytes);
      block.insert(block.end(), parameters_.begin(), parameters_.end());
      sink.OnDeviceBlock(info_, block);
      return;
    }
    case Page::kBody:
      TakeBody(sink);
      if (failed_) return;
      // info_ already describes the new page here, so none of the body values below apply.
      if (letter_ == 'I') {
        Report(command, sink);
        return;
      }
      command.value = letter_ == 'r' ? info_.pageOption : letter_ == 'e' ? lastSkip_ : 0;
      if (letter_ == 'L') command.colorOrder = info_.colorOrder;
      Report(command, sink);
      if (letter_ == 'e') sink.OnSkip(info_, lastSkip_);
      return;
  }
  if (!failed_) Report(command, sink);
}

void StreamReader::StartPage() {
  if (parameters_[0] != 0x01) {
    return Fail(commandOffset_, name_, "expected parameter 01, found " + Hex(parameters_[0]));
  }
  // Clears what the last page left behind. The offsets set to kNone further down mean "not seen on
  // this page", and page_ now asks for the band height next.
  info_ = PageInfo{};
  info_.number = ++pages_;
  info_.offset = commandOffset_;
  page_ = Page::kBandHeight;
  announced_ = false;
  bodyStarted_ = false;
  bandIndex_ = 0;
  planeInBand_ = 0;
  skipRunOffset_ = kNone;
  lastSkip_ = 0;
  colorOrderOffset_ = kNone;
}

// The page's settings are whole once its body starts: at its first command
// that is not the page option, or at its end.
void StreamReader::AnnouncePage(EventSink &sink) {
  if (announced_) return;
  announced_ = true;
  sink.OnPageStart(info_);
}

void StreamReader::EndPage(EventSink &sink) {
  // The offset is set by the first skip of a run and cleared by the next complete band, so if it
  // is still set here, the page ends in blank bands.
  if (skipRunOffset_ != kNone) {
    return Fail(skipRunOffset_, "ESC ( e",
                "skip not followed by a band (blank bands at the end of a page are not written)");
  }
  // A page without body commands has not been announced yet; this way the sink still gets its
  // start before its end.
  AnnouncePage(sink);
  // When called from Finish, no command is open and the page reaches to offset_. When called for
  // the next ESC ( I, that command has been read already and is not part of this page, so the page
  // ends where it starts.
  info_.bytes = (framing_ == Framing::kStart && headBytes_ == 0 ? offset_ : commandOffset_) - info_.offset;
  sink.OnPageEnd(info_);
}

void StreamReader::TakeBody(EventSink &sink) {
  // Once a band has its first plane, only band data may follow until its last plane is in. Band
  // data itself does not come through here but through StartBandData.
  if (planeInBand_ != 0) {
    return Fail(commandOffset_, name_,
                "expected band data ESC ( N for plane " + std::to_string(planeInBand_) + " of band " +
                    std::to_string(bandIndex_) + ", found " + name_);
  }
  switch (letter_) {
    case 'I':
      EndPage(sink);
      if (!failed_) StartPage();
      return;
    case 'J':
    case 'm':
    case 'U': return Fail(commandOffset_, name_, "belongs in the page header, right after ESC ( I");
    case 'r': {
      // A negative pageOption means that none was read. The option does not set bodyStarted_, so a
      // second one is caught by the value alone.
      if (bodyStarted_ || info_.pageOption >= 0) {
        return Fail(commandOffset_, name_, "the page option comes once, right after the page header");
      }
      if (parameters_[0] != 0x62)
        return Fail(commandOffset_, name_, "expected first byte 62, found " + Hex(parameters_[0]));
      const std::uint8_t option = parameters_[1];
      if (option != 0 && option != 1 && option != 3) {
        return Fail(commandOffset_, name_, "expected option byte 00, 01 or 03, found " + Hex(option));
      }
      info_.pageOption = option;
      return;
    }
    case 'e': {
      AnnouncePage(sink);
      // The count is big-endian, unlike every length field.
      const std::int32_t count = (parameters_[0] << 8) | parameters_[1];
      if (count < 1 || count > 0x7FFF) {
        return Fail(
            commandOffset_, name_,
            "expected a skip of 1 to 7FFF bands, found " + HexNumber(static_cast<std::uint32_t>(count)));
      }
      // Only a full piece may be followed by another one: 40000 blank bands are 7FFF and then 1C41
      // (32767 + 7233). Two short skips in a row are refused.
      if (skipRunOffset_ != kNone && lastSkip_ != 0x7FFF) {
        return Fail(commandOffset_, name_,
                    "follows a skip of " + HexNumber(static_cast<std::uint32_t>(lastSkip_)) +
                        " bands; a long skip is pieces of 7FFF, then the rest");
      }
      // Later pieces keep the offset of the first, so EndPage reports where the run begins.
      if (skipRunOffset_ == kNone) skipRunOffset_ = commandOffset_;
      lastSkip_ = count;
      bodyStarted_ = true;
      bandIndex_ += count;
      info_.bandsSkipped += count;
      return;
    }
    case 'L': {
      AnnouncePage(sink);
      if (colorOrderOffset_ != kNone) {
        return Fail(commandOffset_, name_,
                    "a second colour order on the page (the first is at offset " +
                        std::to_string(colorOrderOffset_) + ")");
      }
      const std::string letters(parameters_.begin(), parameters_.end());
      const std::string expected = length_ == 4 ? "CMYk" : "CMYcmkHL";
      if (letters != expected) {
        std::string found;
        for (char c : letters) found += Hex(static_cast<std::uint8_t>(c)) + " ";
        // Drops the space after the last byte; length 4 or 8 makes sure that there is one.
        found.pop_back();
        return Fail(commandOffset_, name_, "expected the letters " + expected + ", found " + found);
      }
      if (options_.mode != nullptr && letters != options_.mode->colorOrder) {
        return Disagree("colour order " + letters + " (" + std::to_string(letters.size()) + " planes)");
      }
      colorOrderOffset_ = commandOffset_;
      bodyStarted_ = true;
      info_.colorOrder = letters;
      info_.planeBytes.assign(letters.size(), 0);
      info_.planeLongestLine.assign(letters.size(), 0);
      const std::size_t planes = letters.size();
      // One list of lines for each plane, one line for each row of the band. They are set up once
      // per page and then refilled band after band.
      band_.lines.resize(planes);
      band_.lineBytes.resize(planes);
      for (std::size_t p = 0; p < planes; ++p) {
        band_.lines[p].resize(static_cast<std::size_t>(info_.bandHeight));
        band_.lineBytes[p].assign(static_cast<std::size_t>(info_.bandHeight), 0);
      }
      return;
    }
    default: return;  // every letter was checked when it was framed
  }
}

// Checks where the band data command stands, as soon as its length is read,
// and readies the plane's lines.
void StreamReader::StartBandData() {
  switch (page_) {
    case Page::kNone: return Unexpected("a page header ESC ( I");
    case Page::kBandHeight: return Unexpected("ESC ( J (band height) after ESC ( I");
    case Page::kDeviceFlag: return Unexpected("ESC ( m (device block flag) after ESC ( J");
    case Page::kDeviceBlock: return Unexpected("the device block ESC ( U that ESC ( m 01 announces");
    case Page::kBody: break;
  }
  AnnouncePage(*sink_);
  if (colorOrderOffset_ == kNone) {
    return Fail(commandOffset_, name_, "band data before the page's colour order ESC ( L");
  }
  plane_ = planeInBand_;
  const auto p = static_cast<std::size_t>(plane_);
  // The colour order was compared with the mode's, so p counts within its letters. The mode must
  // hold one PlaneFacts for each letter, as FactsOf provides when it reports the mode as usable.
  const PlaneFacts *coding = options_.mode != nullptr ? &options_.mode->planes[p] : nullptr;
  cap_ = MaxLineBytes(coding);
  // Without a mode a plane counts as plain, and its bytes are not checked for packing.
  packed_ = coding != nullptr && coding->packed;
  record_ = Record::kHeader;
  runLeft_ = 0;
  repeat_ = 0;
  terminators_ = 0;
  lineBytes_ = 0;
  longest_ = 0;
  endsWithTerminator_ = false;
  // The first plane opens a new band; the others add to the offsets and to bandHasData_, which
  // EndBandData tests after the last one.
  if (plane_ == 0) {
    band_.index = bandIndex_;
    band_.height = info_.bandHeight;
    band_.planeOffset.clear();
    bandHasData_ = false;
  }
  band_.planeOffset.push_back(commandOffset_);
  // Needed for empty planes too: no record touches their lines, which would otherwise still hold
  // those of an earlier band.
  for (auto &line : band_.lines[p]) line.clear();
  std::fill(band_.lineBytes[p].begin(), band_.lineBytes[p].end(), 0);
}

// Walks the PackBits records of a band data command (a literal: header 00
// to 7F and that many bytes plus one; a repeat: header 81 to FF and one
// byte; 80 ends a line), checking each record against the bytes the command
// has left and each line against the plane's widest line.
std::size_t StreamReader::TakeRecords(const std::uint8_t *data, std::size_t size) {
  const auto p = static_cast<std::size_t>(plane_);
  const bool keep = options_.decodeLines;
  const auto height = static_cast<std::int32_t>(band_.lines[p].size());
  std::size_t at = 0;
  while (at < size && !failed_) {
    // Lines past the band height are counted but not stored. The plane then fails in EndBandData,
    // which can name the full number of terminators found.
    std::vector<std::uint8_t> *line =
        keep && terminators_ < height ? &band_.lines[p][static_cast<std::size_t>(terminators_)] : nullptr;
    if (record_ == Record::kLiteral) {
      // A literal may go on in the next piece; runLeft_ and record_ carry it over.
      const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(runLeft_), size - at);
      if (packed_) {
        for (std::size_t k = 0; k < take; ++k) {
          const std::uint8_t value = data[at + k];
          if (!PackedByteFits(value)) {
            Fail(commandOffset_, name_,
                 PlaneText() + ": packed byte " + Hex(value) + " at offset " + std::to_string(offset_ + k) +
                     " holds " + std::to_string(value & 0x1F) +
                     " in its low five bits, more than 26 (three digits of 0 to 2)");
            return at + k;
          }
        }
      }
      if (line != nullptr) line->insert(line->end(), data + at, data + at + take);
      runLeft_ -= static_cast<std::int32_t>(take);
      if (runLeft_ == 0) record_ = Record::kHeader;
      at += take;
      offset_ += take;
      taken_ += static_cast<std::uint32_t>(take);
      continue;
    }
    if (record_ == Record::kRepeatByte) {
      const std::uint8_t value = data[at];
      if (packed_ && !PackedByteFits(value)) {
        Fail(commandOffset_, name_,
             PlaneText() + ": packed byte " + Hex(value) + " at offset " + std::to_string(offset_) +
                 " holds " + std::to_string(value & 0x1F) +
                 " in its low five bits, more than 26 (three digits of 0 to 2)");
        return at;
      }
      if (line != nullptr) line->insert(line->end(), static_cast<std::size_t>(repeat_), value);
      record_ = Record::kHeader;
      ++at;
      ++offset_;
      ++taken_;
      continue;
    }
    const std::uint8_t header = data[at];
    // Cannot wrap: Feed hands over no more than the command has left, so at least this header byte
    // is still untaken.
    const std::uint32_t left = length_ - taken_ - 1;  // bytes of the command after this header
    if (header == 0x80) {
      longest_ = std::max(longest_, lineBytes_);
      // The length is kept even when decodeLines is off, so the sink can learn line widths without
      // the bytes.
      if (terminators_ < height) band_.lineBytes[p][static_cast<std::size_t>(terminators_)] = lineBytes_;
      lineBytes_ = 0;
      ++terminators_;
      endsWithTerminator_ = true;
    } else {
      endsWithTerminator_ = false;
      std::int32_t count;
      if (header < 0x80) {
        // 00 stands for 1 byte, 7F for 128.
        count = header + 1;
        // Checked at the header, before any byte of the run is taken. As no record can outlast its
        // command, EndBandData always finds the last one complete.
        if (left < static_cast<std::uint32_t>(count)) {
          Fail(commandOffset_, name_,
               PlaneText() + ": literal record at offset " + std::to_string(offset_) + " needs " +
                   std::to_string(count) + " bytes, " + std::to_string(left) + " left in the command");
          return at;
        }
        record_ = Record::kLiteral;
        runLeft_ = count;
      } else {
        // 81 repeats its byte 128 times, FF twice.
        count = 257 - header;
        if (left < 1) {
          Fail(commandOffset_, name_,
               PlaneText() + ": repeat record at offset " + std::to_string(offset_) +
                   " has no byte to repeat");
          return at;
        }
        record_ = Record::kRepeatByte;
        repeat_ = count;
      }
      // Tested before the run is stored, so a line does not grow past cap_ whatever the records
      // claim. The sum starts again at 0 after each terminator.
      if (lineBytes_ + count > cap_) {
        Fail(commandOffset_, name_,
             PlaneText() + ": line " + std::to_string(terminators_) + " decodes to more than " +
                 std::to_string(cap_) + " bytes (more than " + std::to_string(kMaxPixelsPerLine) +
                 " pixels)");
        return at;
      }
      lineBytes_ += count;
    }
    ++at;
    ++offset_;
    ++taken_;
  }
  return at;
}

std::string StreamReader::PlaneText() const { return "plane " + std::to_string(plane_); }

void StreamReader::EndBandData(EventSink &sink) {
  framing_ = Framing::kStart;
  const std::string planeText = PlaneText();
  // Length 1 is the marker alone, an empty plane, and has no terminators to check. Otherwise there
  // must be one terminator for each row, nothing after the last, and data in at least one line.
  if (length_ > 1) {
    if (terminators_ != info_.bandHeight) {
      return Fail(commandOffset_, name_,
                  "expected " + std::to_string(info_.bandHeight) + " line terminators in " + planeText +
                      ", found " + std::to_string(terminators_));
    }
    if (!endsWithTerminator_)
      return Fail(commandOffset_, name_, planeText + ": line data after the last line terminator");
    if (longest_ == 0) {
      return Fail(commandOffset_, name_,
                  planeText + " has line terminators but no line data (an empty plane has length 1)");
    }
  }
  const auto p = static_cast<std::size_t>(plane_);
  bandHasData_ = bandHasData_ || length_ > 1;
  // Counts the whole command, header and marker included, so an empty plane adds 7 + 1 = 8 bytes.
  info_.planeBytes[p] += kBandHeadBytes + length_;
  info_.planeLongestLine[p] = std::max(info_.planeLongestLine[p], longest_);
  bodyStarted_ = true;
  Command command;
  command.band = bandIndex_;
  command.plane = plane_;
  command.ink = info_.colorOrder[p];
  command.length = length_;
  command.longestLine = longest_;
  // Before the last plane only the command is reported; the band goes to the sink once all its
  // planes are in.
  if (++planeInBand_ < static_cast<std::int32_t>(info_.colorOrder.size())) {
    Report(command, sink);
    return;
  }
  // Can be decided only after the last plane, since each single plane may be empty. The error
  // points at the band's first command, not at this one.
  if (!bandHasData_) {
    return Fail(band_.planeOffset[0], name_,
                "band " + std::to_string(bandIndex_) +
                    " has no data in any plane (a band without ink is skipped, not written)");
  }
  Report(command, sink);
  // At this call planeBytes and planeLongestLine already include the band, but bandsWritten does
  // not. The next band refills band_ in place.
  sink.OnBand(info_, band_);
  planeInBand_ = 0;
  ++bandIndex_;
  ++info_.bandsWritten;
  // A written band ends the run of skips, so the page may now end and the next skip may have any
  // length from 1 to 7FFF.
  skipRunOffset_ = kNone;
  lastSkip_ = 0;
}

ReadStatus StreamReader::Finish(EventSink &sink) {
  if (failed_ || finished_) return failed_ ? ReadStatus::kFailed : ReadStatus::kDone;
  sink_ = &sink;
  const std::uint64_t end = offset_;
  // Something is left open: a command whose data is not complete, or a header of which only some
  // bytes came. With a single byte framing_ is still kStart, so headBytes_ has to be tested as
  // well.
  if (framing_ != Framing::kStart || headBytes_ != 0) {
    if (headBytes_ == 1) {
      Fail(commandOffset_, "",
           head_[0] == 0x1B ? "stream ends inside a command: 1 byte left"
                            : "expected a command (1B 28), found " + Hex(head_[0]));
    } else if (framing_ == Framing::kLetter) {
      Fail(commandOffset_, "", "stream ends after 1B 28, before the command letter");
    } else if (framing_ == Framing::kLength) {
      const std::size_t lengthBytes = letter_ == 'N' ? 4 : 2;
      Fail(commandOffset_, name_,
           "stream ends inside the " + std::to_string(lengthBytes) + "-byte length field (" +
               std::to_string(headBytes_ - 3) + " left)");
    } else {
      Fail(commandOffset_, name_,
           "length " + std::to_string(length_) + " runs past the end of the stream (" +
               std::to_string(taken_) + " bytes follow)");
    }
    return ReadStatus::kFailed;
  }
  switch (page_) {
    // An empty stream is accepted and ends with 0 pages.
    case Page::kNone: break;  // no page at all
    case Page::kBandHeight: Fail(end, "", "stream ends inside the page header: expected ESC ( J"); break;
    case Page::kDeviceFlag: Fail(end, "", "stream ends inside the page header: expected ESC ( m"); break;
    case Page::kDeviceBlock: Fail(end, "", "stream ends inside the page header: expected ESC ( U"); break;
    case Page::kBody:
      if (planeInBand_ != 0) {
        Fail(end, "",
             "stream ends inside band " + std::to_string(bandIndex_) + ": expected band data for plane " +
                 std::to_string(planeInBand_));
        break;
      }
      EndPage(sink);
      break;
  }
  if (failed_) return ReadStatus::kFailed;
  // Set only on success. From here on Feed and Finish return kDone without calling the sink, so
  // OnEnd comes once.
  finished_ = true;
  sink.OnEnd(end, pages_);
  return ReadStatus::kDone;
}

}  // namespace rasterout::reader
