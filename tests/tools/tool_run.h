// Running the rasterout tool from a test as a user runs it: in a temporary
// folder of the test's own, its standard output and error captured in
// files there, its exit status or the signal that ended it kept apart.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace rasterout::tooltest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct ToolRun {
  int status = -1;  // exit status, or -1 when the tool died of a signal
  int signal = 0;   // the signal that ended it, or 0
  std::string out, err;
};

inline std::string ReadText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes ReadBytes(const fs::path &path) {
  const std::string text = ReadText(path);
  return Bytes(text.begin(), text.end());
}

inline void WriteBytes(const fs::path &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A test with a fresh folder of its own, removed after it.
class ToolFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "rasterout-tool-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Runs a shell command line (pipes and redirections allowed), its output
  // captured as the tool's.
  ToolRun Shell(const std::string &line) {
    const std::string command =
        line + " > " + (dir_ / "out.txt").string() + " 2> " + (dir_ / "err.txt").string();
    const int raw = std::system(command.c_str());
    ToolRun run;
    if (WIFEXITED(raw)) {
      run.status = WEXITSTATUS(raw);
      // The shell reports a child killed by a signal as 128 + the signal.
      if (run.status > 128) {
        run.signal = run.status - 128;
        run.status = -1;
      }
    } else if (WIFSIGNALED(raw)) {
      run.signal = WTERMSIG(raw);
    }
    return Captured(run);
  }

  // Runs `rasterout ARGS` through the shell.
  ToolRun Tool(const std::string &args) { return Shell(std::string(RASTEROUT_TOOL_PATH) + " " + args); }

  // Runs `rasterout` with exactly these arguments, no shell between, in
  // `workDir`.
  ToolRun ToolIn(const fs::path &workDir, const std::vector<std::string> &args) {
    const fs::path outPath = dir_ / "out.txt", errPath = dir_ / "err.txt";
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(workDir.c_str()) != 0) _exit(120);
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(121);
      std::vector<char *> argv;
      argv.push_back(const_cast<char *>(RASTEROUT_TOOL_PATH));
      for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
      argv.push_back(nullptr);
      execv(RASTEROUT_TOOL_PATH, argv.data());
      _exit(122);
    }
    ToolRun run;
    int wstatus = 0;
    if (child > 0 && waitpid(child, &wstatus, 0) == child) {
      if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
      if (WIFSIGNALED(wstatus)) run.signal = WTERMSIG(wstatus);
    }
    return Captured(run);
  }

  fs::path dir_;

 private:
  ToolRun Captured(ToolRun run) {
    run.out = ReadText(dir_ / "out.txt");
    run.err = ReadText(dir_ / "err.txt");
    return run;
  }
};

}  // namespace rasterout::tooltest
