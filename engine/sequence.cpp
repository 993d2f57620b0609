// The call-sequence machine.  Each table is one array of operation lists,
// each list ending in a terminator {-1, -1, -256}; an operation the table
// never admits points at the single entry {-1, -1, -1}.  An index per
// operation number (0..8) gives the position of its list.
#include "engine/session.h"

namespace rasterout {
namespace {

constexpr std::int16_t kOutOfSequence = OUTPUT_STATUS_OUT_OF_SEQUENCE;
constexpr TransitionEntry kEnd = {-1, -1, kOutOfSequence};
constexpr TransitionEntry kNever = {-1, -1, -1};

struct TransitionTable {
  TransitionEntry entries[16];
  std::int16_t index[9];  // by operation number; unused numbers -> kNever
};

// clang-format off
// Sequence A: states 1, 2, 3, 4, 7.
constexpr TransitionTable kTableA = {
    {
        /*  0 */ kNever,
        /*  1 job setup  */ {1, 2, 0}, kEnd,
        /*  3 page setup */ {2, 3, 0}, kEnd,
        /*  5 line set   */ {3, 4, 0}, kEnd,
        /*  7 release    */ {4, 3, 0}, {7, 2, 0}, kEnd,
        /* 10 flush      */ {3, 7, 0}, kEnd,
    },
    //  op: 0  1  2  3  4  5  6  7  8 (form feed: never)
    {0, 1, 0, 3, 5, 7, 10, 0, 0},
};

// Sequence B: states 9, 10, 11, 12, 15, 16, 19.
constexpr TransitionTable kTableB = {
    {
        /*  0 */ kNever,
        /*  1 job setup  */ {9, 10, 0}, kEnd,
        /*  3 page setup */ {10, 11, 0}, kEnd,
        /*  5 line set   */ {11, 12, 0}, kEnd,
        /*  7 release    */ {12, 11, 0}, {15, 10, 0}, {16, 19, 0}, kEnd,
        /* 11 flush      */ {10, 16, 0}, kEnd,
        /* 13 form feed  */ {11, 15, 0}, kEnd,
    },
    //  op: 0  1  2  3  4  5  6   7  8
    {0, 1, 0, 3, 5, 7, 11, 0, 13},
};
// clang-format on

// The entry that applies: the first of the operation's list whose
// fromState is the current state or -1.
const TransitionEntry *Lookup(const SequenceState &sequence, std::int16_t operation) {
  const TransitionTable &table = sequence.table == 0 ? kTableA : kTableB;
  std::int16_t position = (operation >= 0 && operation <= 8) ? table.index[operation] : 0;
  const TransitionEntry *entry = &table.entries[position];
  while (entry->fromState != sequence.state && entry->fromState != -1) ++entry;
  return entry;
}

}  // namespace

std::int16_t SequenceCheck(SequenceState *const *sequence, std::int16_t operation) {
  if (sequence == nullptr || *sequence == nullptr) return -1;
  return Lookup(**sequence, operation)->result;
}

std::int16_t SequenceEnter(SequenceState *const *sequence, std::uint16_t formFeedMode) {
  if (sequence == nullptr || *sequence == nullptr || (*sequence)->state != kInitialStateA) return -1;
  if (formFeedMode == 1) {
    (*sequence)->table = 1;
    (*sequence)->state = kInitialStateB;
  }
  return 0;
}

std::int16_t SequenceCommit(SequenceState *const *sequence, std::int16_t operation) {
  if (sequence == nullptr || *sequence == nullptr) return -1;
  const TransitionEntry *entry = Lookup(**sequence, operation);
  if (entry->fromState != (*sequence)->state) return -1;
  (*sequence)->state = entry->toState;
  return 0;
}

}  // namespace rasterout
