// Runs the end-to-end cases against the Linux shared library and writes one
// reference stream per case, <folder>/<case name>.bin, for the Windows test
// program to compare with.  Also runs the call-sequence checks, so that a
// difference under Wine points at the platform, not at the cases.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "call_sequence.h"
#include "e2e_cases.h"
#include "linked_entry_points.h"

using namespace rasterout::crossplatform;

int main(int argc, char **argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "usage: %s FOLDER\n  writes one reference stream per end-to-end case into FOLDER\n",
                 argv[0]);
    return argc == 2 ? 0 : 2;
  }
  const std::string folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "%s: cannot create the folder: %s\n", folder.c_str(), error.message().c_str());
    return 1;
  }
  const EntryPoints entries = LinkedEntryPoints();
  CheckLog log;
  RunCallSequenceChecks(entries, log);
  for (std::size_t i = 0; i < CaseCount(); ++i) {
    const std::string name = CaseName(i);
    const CaseOutcome outcome = RunCase(entries, i);
    for (const std::string &problem : outcome.problems) Check(log, false, name + ": " + problem);
    const std::string path = folder + "/" + name + ".bin";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(outcome.stream.data()),
               static_cast<std::streamsize>(outcome.stream.size()));
    file.close();
    Check(log, static_cast<bool>(file), name + ": reference written to " + path);
    std::printf("%-36s %9zu bytes\n", name.c_str(), outcome.stream.size());
  }
  std::printf("%d passed, %d failed\n", log.passed, log.failed);
  return log.failed == 0 ? 0 : 1;
}
