// The Windows test program: loads rasterout.dll with LoadLibrary, resolves
// every export by name and by ordinal, runs the call-sequence checks and the
// end-to-end cases, and compares each case's stream with the reference that
// the Linux build wrote.  Prints "N passed, M failed" last.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "call_sequence.h"
#include "e2e_cases.h"

using namespace rasterout::crossplatform;

namespace {

// One expected export. The position in the table matters too, because main picks the resolved
// functions by index, which is the ordinal minus one.
struct Export {
  const char *name;
  WORD ordinal;
};

// Ordinals 1 to 14 in alphabetical order of the names.
constexpr Export kExports[] = {
    {"OutputClose", 1},         {"OutputComplete", 2},    {"OutputCompleteThree", 3}, {"OutputFlush", 4},
    {"OutputFlushThree", 5},    {"OutputFormFeed", 6},    {"OutputFormFeedThree", 7}, {"OutputInit", 8},
    {"OutputInitPart", 9},      {"OutputInitTwo", 10},    {"OutputOpen", 11},         {"OutputProduce", 12},
    {"OutputProduceThree", 13}, {"OutputProduceTwo", 14},
};
// The loop and the array in main use a literal 14, so a table of another length must not compile.
static_assert(sizeof kExports / sizeof kExports[0] == 14);

using Generic = void (*)(void);

// Looks the export up both ways and logs two checks. The function found by name is returned even
// if the ordinal disagrees, and null means that the name is missing.
Generic Resolve(HMODULE library, const char *name, WORD ordinal, CheckLog &log) {
  const auto byName = reinterpret_cast<Generic>(GetProcAddress(library, name));
  // MAKEINTRESOURCEA puts the number into the pointer argument itself, and GetProcAddress takes a
  // value that fits in the low word as an ordinal rather than a string.
  const auto byOrdinal = reinterpret_cast<Generic>(GetProcAddress(library, MAKEINTRESOURCEA(ordinal)));
  Check(log, byName != nullptr, std::string(name) + " resolves by name");
  Check(log, byOrdinal != nullptr && byOrdinal == byName,
        std::string(name) + " resolves by ordinal " + std::to_string(ordinal) + " to the same function");
  return byName;
}

// The target's type is deduced, so each table slot gets its own signature back. The cast accepts
// any pairing, so the compiler will not notice a function assigned to the wrong slot.
template <typename Function>
void Assign(Function &target, Generic source) {
  target = reinterpret_cast<Function>(source);
}

// False means that the file could not be opened; an empty file gives true and no bytes. Binary
// mode matters because text mode on Windows would translate line ends inside the stream.
bool ReadReference(const std::string &path, std::vector<std::uint8_t> &bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

// Finds the length of the common prefix. For 1 2 3 against 1 2 4 5 it reports 3 and 4 bytes and a
// first difference at byte 2. If one stream is a prefix of the other, the position is the shorter
// length.
std::string DescribeDifference(const std::vector<std::uint8_t> &have, const std::vector<std::uint8_t> &want) {
  std::size_t at = 0;
  while (at < have.size() && at < want.size() && have[at] == want[at]) ++at;
  return "stream of " + std::to_string(have.size()) + " bytes, reference of " + std::to_string(want.size()) +
         " bytes, first difference at byte " + std::to_string(at);
}

}  // namespace

// Exits with 0 when every check passed, 1 when a check or the loading failed, and 2 for wrong
// usage.
int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DLL REFERENCE-FOLDER\n", argc > 0 ? argv[0] : "rasterout_windows_test");
    return 2;
  }
  const std::string folder = argv[2];
  CheckLog log;

  // Loading runs the entry routine, which must accept the attach.
  HMODULE library = LoadLibraryA(argv[1]);
  if (library == nullptr) {
    std::fprintf(stderr, "%s: cannot load (error %lu)\n", argv[1], GetLastError());
    // Nothing has been logged yet, so the failed load is written out as a summary of its own.
    std::printf("0 passed, 1 failed\n");
    return 1;
  }

  Generic resolved[14];
  for (std::size_t i = 0; i < 14; ++i)
    resolved[i] = Resolve(library, kExports[i].name, kExports[i].ordinal, log);
  Check(log, GetProcAddress(library, MAKEINTRESOURCEA(15)) == nullptr, "no export has ordinal 15");
  Check(log, GetProcAddress(library, "RasteroutUnsupportedEntry") == nullptr,
        "the shared body has no name of its own");
  Check(log, GetProcAddress(library, "DllMain") == nullptr, "DllMain is not exported");

  // One missing export skips all calls through the table, since a slot would be null. Resolve has
  // already logged the failure, so the run still ends with a nonzero status.
  bool complete = true;
  for (Generic function : resolved) complete = complete && function != nullptr;
  if (complete) {
    // The indexes on the right follow the alphabetical export table, those of the unsupported
    // entries the order given in EntryPoints. OutputComplete, for example, has ordinal 2, so it is
    // resolved[1] but goes to unsupported[3].
    EntryPoints entries{};
    Assign(entries.close, resolved[0]);
    Assign(entries.unsupported[3], resolved[1]);  // OutputComplete
    Assign(entries.completeThree, resolved[2]);
    Assign(entries.unsupported[4], resolved[3]);  // OutputFlush
    Assign(entries.flushThree, resolved[4]);
    Assign(entries.unsupported[5], resolved[5]);  // OutputFormFeed
    Assign(entries.formFeedThree, resolved[6]);
    Assign(entries.unsupported[0], resolved[7]);  // OutputInit
    Assign(entries.initPart, resolved[8]);
    Assign(entries.initTwo, resolved[9]);
    Assign(entries.open, resolved[10]);
    Assign(entries.unsupported[1], resolved[11]);  // OutputProduce
    Assign(entries.produceThree, resolved[12]);
    Assign(entries.unsupported[2], resolved[13]);  // OutputProduceTwo

    RunCallSequenceChecks(entries, log);

    for (std::size_t i = 0; i < CaseCount(); ++i) {
      const std::string name = CaseName(i);
      const CaseOutcome outcome = RunCase(entries, i);
      for (const std::string &problem : outcome.problems) Check(log, false, name + ": " + problem);
      std::vector<std::uint8_t> reference;
      const std::string path = folder + "\\" + name + ".bin";
      // An unreadable reference counts as one failure, and the other cases still run.
      if (!ReadReference(path, reference)) {
        Check(log, false, name + ": cannot read the reference " + path);
        continue;
      }
      const bool same = outcome.stream == reference;
      // The description is built for equal streams as well, but Check prints it only on failure.
      Check(log, same, name + ": " + DescribeDifference(outcome.stream, reference));
      std::printf("%-4s %-36s %9zu bytes\n", same ? "ok" : "FAIL", name.c_str(), outcome.stream.size());
    }
  }

  // Unloading comes last because the resolved pointers are invalid once the library is gone. It
  // also runs when exports were missing.
  Check(log, FreeLibrary(library) != 0, "FreeLibrary succeeds");
  std::printf("%d passed, %d failed\n", log.passed, log.failed);
  return log.failed == 0 ? 0 : 1;
}
