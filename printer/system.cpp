// The server's system object: where it listens and where it keeps its files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "printer/mode_table.h"
#include "printer/printer.h"

namespace rasterout::printer {

namespace {

constexpr char kProgram[] = "rasterout-printer";

// The directory that holds the saved printers (and, unless told otherwise,
// the spool and the log): the system's state directory for root, the
// user's XDG state directory for anyone else.
std::string DefaultStateDirectory() {
  if (getuid() == 0) return std::string("/var/lib/") + kProgram;
  if (const char *xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg) + "/" + kProgram;
  }
  const char *home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/')
    return std::string("/tmp/") + kProgram + "-" + std::to_string(getuid());
  return std::string(home) + "/.local/state/" + kProgram;
}

// Creates `path` and any missing parents as 0700 directories, then makes
// sure it is a directory of ours that no one else can enter (a wider mode
// is narrowed).  Returns an empty string, or the cause of the failure.
std::string MakePrivateDirectory(const std::string &path) {
  if (path.empty() || path[0] != '/') return "not an absolute path";
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return std::strerror(errno);
    if (slash == std::string::npos) break;
  }
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return "exists and is not a directory";
  if (info.st_uid != getuid()) return "belongs to another user";
  if ((info.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return std::strerror(errno);
  return "";
}

// Flushes a file or directory to the disk; false, with errno, when it fails.
bool SyncPath(const std::string &path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

// The saved printers are written to a new file, flushed, and renamed over the
// old one, so a server killed at any moment leaves either the old state or
// the new one, never a file cut short.
bool SaveState(pappl_system_t *system, void *data) {
  const std::string &stateFile = *static_cast<const std::string *>(data);
  const std::string newFile = stateFile + ".new";
  if (!papplSystemSaveState(system, newFile.c_str()) || !SyncPath(newFile, O_RDONLY) ||
      rename(newFile.c_str(), stateFile.c_str()) != 0) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to save the printers to '%s': %s", stateFile.c_str(),
             std::strerror(errno));
    unlink(newFile.c_str());
    return false;
  }
  const std::string::size_type slash = stateFile.rfind('/');
  if (slash != std::string::npos) SyncPath(stateFile.substr(0, slash + 1), O_RDONLY | O_DIRECTORY);
  return true;
}

// A server that was killed saved the job it was printing as processing, and
// PAPPL would load it so, forever active and never run again, so the queue
// never empties and an orderly stop waits its full minute for it.  Such jobs
// are marked aborted in the saved state before it is loaded.  Returns the
// printer and job ids it marked.
std::vector<std::pair<int, int>> MarkInterruptedJobs(pappl_system_t *system, const std::string &stateFile) {
  std::vector<std::pair<int, int>> marked;
  std::ifstream input(stateFile);
  if (!input) return marked;
  // Every value is quoted and its own quotes escaped, so a job name cannot
  // hold an unescaped ` state="5"`.
  const std::string processing = " state=\"" + std::to_string(IPP_JSTATE_PROCESSING) + "\"";
  const std::string aborted = " state=\"" + std::to_string(IPP_JSTATE_ABORTED) + "\"";
  auto valueOf = [](const std::string &line, const std::string &name) {
    const std::string key = " " + name + "=\"";
    const std::size_t start = line.find(key);
    if (start == std::string::npos) return std::string();
    const std::size_t from = start + key.size(), end = line.find('"', from);
    return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
  };
  std::ostringstream output;
  std::string line;
  int printer = 0;
  while (std::getline(input, line)) {
    if (line.rfind("<Printer ", 0) == 0) printer = std::atoi(valueOf(line, "id").c_str());
    if (const std::size_t at = line.find(processing); line.rfind("Job ", 0) == 0 && at != std::string::npos) {
      line.replace(at, processing.size(), aborted);
      marked.emplace_back(printer, std::atoi(valueOf(line, "id").c_str()));
    }
    output << line << '\n';
  }
  if (marked.empty()) return marked;
  const std::string newFile = stateFile + ".new";
  std::ofstream(newFile, std::ios::trunc) << output.str();
  if (!SyncPath(newFile, O_RDONLY) || rename(newFile.c_str(), stateFile.c_str()) != 0) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to update '%s': %s", stateFile.c_str(),
             std::strerror(errno));
    unlink(newFile.c_str());
    marked.clear();
  }
  return marked;
}

// A stop signal ends the server within kStopSeconds even when a job or a
// stuck lock keeps the main loop from finishing: the main loop's own handler
// still asks for an orderly stop, and the alarm's default action ends the
// process if that takes longer.  The saved state is always whole (SaveState),
// so nothing of it is lost.
constexpr unsigned kStopSeconds = 10;
struct sigaction previousStopAction[2];  // the main loop's SIGTERM and SIGINT handlers

void StopSignal(int signal) {
  const struct sigaction &previous = previousStopAction[signal == SIGINT ? 1 : 0];
  alarm(kStopSeconds);
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) previous.sa_handler(signal);
  if (previous.sa_handler == SIG_DFL) _exit(128 + signal);
}

void InstallStopDeadline() {
  struct sigaction action {};
  action.sa_handler = StopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, &previousStopAction[0]);
  sigaction(SIGINT, &action, &previousStopAction[1]);
  struct sigaction alarmAction {};
  alarmAction.sa_handler = SIG_DFL;
  sigaction(SIGALRM, &alarmAction, nullptr);
}

// The main loop's timer, every second.  The loop saves changes and looks for
// a shutdown request only when it wakes, which a connection or a timer does;
// without this it may sleep half a minute after a job's change, which a
// killed server would then lose, or after a Shutdown-All-Printers.  Its
// first round, after the loop has put its own stop handlers in place, adds
// the stop deadline to them.  (A timer that ends is never freed by PAPPL, so
// this one keeps running.)
bool EverySecond(pappl_system_t *system, void *data) {
  (void)system;
  if (bool &deadlineSet = *static_cast<bool *>(data); !deadlineSet) {
    InstallStopDeadline();
    deadlineSet = true;
  }
  return true;
}

// Loopback names: a server bound to them is reachable from this machine only.
bool IsLoopbackName(std::string_view name) {
  return name == "localhost" || name == "127.0.0.1" || name == "::1" || name == "[::1]";
}

}  // namespace

pappl_system_t *SystemCallback(int numOptions, cups_option_t *options, void *context) {
  auto &app = *static_cast<AppContext *>(context);
  auto option = [&](const char *name) -> std::string {
    const char *value = cupsGetOption(name, numOptions, options);
    return value != nullptr ? value : "";
  };

  int port = 0;  // 0: PAPPL picks a free one and logs it
  if (const std::string text = option("server-port"); !text.empty()) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
      std::fprintf(stderr, "%s: server-port: expected a port number from 1 to 65535, found '%s'\n", kProgram,
                   text.c_str());
      return nullptr;
    }
  }

  pappl_loglevel_t logLevel = PAPPL_LOGLEVEL_WARN;
  if (const std::string level = option("log-level"); !level.empty()) {
    static constexpr std::pair<std::string_view, pappl_loglevel_t> kLevels[] = {
        {"fatal", PAPPL_LOGLEVEL_FATAL}, {"error", PAPPL_LOGLEVEL_ERROR}, {"warn", PAPPL_LOGLEVEL_WARN},
        {"info", PAPPL_LOGLEVEL_INFO},   {"debug", PAPPL_LOGLEVEL_DEBUG},
    };
    bool known = false;
    for (const auto &[name, value] : kLevels) {
      if (level == name) logLevel = value, known = true;
    }
    if (!known) {
      std::fprintf(stderr, "%s: log-level: expected fatal, error, warn, info or debug, found '%s'\n",
                   kProgram, level.c_str());
      return nullptr;
    }
  }

  std::string stateDirectory = option("state-directory");
  if (stateDirectory.empty()) stateDirectory = DefaultStateDirectory();
  std::string spoolDirectory = option("spool-directory");
  if (spoolDirectory.empty()) spoolDirectory = stateDirectory + "/spool";
  for (const std::string *directory : {&stateDirectory, &spoolDirectory}) {
    if (const std::string problem = MakePrivateDirectory(*directory); !problem.empty()) {
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, directory->c_str(), problem.c_str());
      return nullptr;
    }
  }
  // The output folder: the administrator's, taken as it is; or the
  // default one, made private like the others.  Devices are compared with
  // its real path.
  std::string outputDirectory = option("output-directory");
  if (outputDirectory.empty()) {
    outputDirectory = stateDirectory + "/output";
    if (const std::string problem = MakePrivateDirectory(outputDirectory); !problem.empty()) {
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, outputDirectory.c_str(), problem.c_str());
      return nullptr;
    }
  }
  char *real = realpath(outputDirectory.c_str(), nullptr);
  struct stat outputInfo {};
  if (real == nullptr || stat(real, &outputInfo) != 0 || !S_ISDIR(outputInfo.st_mode)) {
    std::fprintf(stderr, "%s: output-directory: %s: %s\n", kProgram, outputDirectory.c_str(),
                 real == nullptr ? std::strerror(errno) : "not a directory");
    std::free(real);
    return nullptr;
  }
  SetOutputFolder(real);
  std::free(real);

  static AccessPolicy policy;
  policy.adminGroup = option("admin-group");
  policy.authService = option("auth-service");

  std::string logFile = option("log-file");  // "-": standard error
  if (logFile.empty()) logFile = stateDirectory + "/" + kProgram + ".log";

  // Loopback only unless the user names other addresses ("*": all of them).
  std::string listen = option("listen-hostname");
  if (listen.empty()) listen = "localhost";
  const bool loopback = IsLoopbackName(listen);

  // A loopback-only server offers no TLS: libpappl never encrypts a local
  // connection, and would otherwise tell local clients of a secure URI it
  // does not list for them.
  const int tls = loopback ? PAPPL_SOPTIONS_NO_TLS : 0;
  pappl_system_t *system = papplSystemCreate(
      static_cast<pappl_soptions_t>(PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | tls),
      kProgram, port, loopback ? nullptr : "_print,_universal", spoolDirectory.c_str(), logFile.c_str(),
      logLevel, policy.authService.empty() ? nullptr : policy.authService.c_str(), /*tls_only=*/false);
  if (system == nullptr) {
    std::fprintf(stderr, "%s: cannot create the server: %s\n", kProgram, std::strerror(errno));
    return nullptr;
  }
  // A private server (started by a sub-command for its own use) takes the
  // local socket only, which the main loop adds.
  const bool privateServer = !option("private-server").empty();
  if (!ApplyAccessPolicy(system, policy, app.runsServer ? app.socketPath : std::string())) {
    papplSystemDelete(system);
    return nullptr;
  }
  if (!privateServer) {
    if (!papplSystemAddListeners(system, listen == "*" ? nullptr : listen.c_str())) {
      std::fprintf(stderr, "%s: cannot listen on %s port %d\n", kProgram, listen.c_str(), port);
      papplSystemDelete(system);
      return nullptr;
    }
    if (loopback) papplSystemSetHostName(system, "localhost");
  }

  papplSystemSetOperationCallback(system, DeletePrinterOperation, nullptr);

  // PNG and JPEG documents go through the printer's own checked readers: a
  // filter to the printer's format is looked up before PAPPL's own to raster.
  papplSystemAddMIMEFilter(system, "image/png", kCommandStreamFormat, FilterPng, nullptr);
  papplSystemAddMIMEFilter(system, "image/jpeg", kCommandStreamFormat, FilterJpeg, nullptr);

  // The main loop would set these itself after this callback, but the saved
  // printers can only be loaded once their drivers are known.
  static std::vector<pappl_pr_driver_t> drivers;
  drivers.clear();
  for (const Driver &driver : kDrivers) {
    drivers.push_back({driver.name.data(), driver.description.data(), nullptr, nullptr});
  }
  papplSystemSetPrinterDrivers(system, static_cast<int>(drivers.size()), drivers.data(), nullptr,
                               PrinterCreated, DriverCallback, nullptr);
  static std::string stateFile;
  stateFile = stateDirectory + "/" + kProgram + ".state";
  const std::vector<std::pair<int, int>> interrupted = MarkInterruptedJobs(system, stateFile);
  papplSystemLoadState(system, stateFile.c_str());
  for (const auto &[printerId, jobId] : interrupted) {
    pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, printerId, nullptr);
    if (pappl_job_t *job = printer != nullptr ? papplPrinterFindJob(printer, jobId) : nullptr) {
      papplJobSetMessage(job, "the server stopped while this job printed; it was not finished");
    }
  }
  papplSystemSetSaveCallback(system, SaveState, &stateFile);
  app.serverCreated = true;
  static bool stopDeadlineSet;
  stopDeadlineSet = false;
  papplSystemAddTimerCallback(system, 0, 1, EverySecond, &stopDeadlineSet);
  return system;
}

}  // namespace rasterout::printer
