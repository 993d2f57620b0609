// The file:// device.  It replaces PAPPL's own, which writes wherever the
// URI points and names its output after the job's title.  Here a device
// lies inside the output folder the administrator gives the server, is
// reached without following symbolic links, and is either a folder (each
// job writes a file of its own, named by job id) or a character device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "printer/printer.h"

namespace rasterout::printer {

namespace {

// The output folder, set once at start-up before any thread runs; an
// empty one refuses every file device (a sub-command's own process).
std::string &OutputFolder() {
  static std::string folder;
  return folder;
}

// What an open file device holds: the folder (or the character device) it
// writes to, and the current job's file.
struct FileDevice {
  int folder = -1;  // the device's folder, when it is one
  int output = -1;  // the job's file, or the character device
  bool isFolder = false;
  std::string fileName;  // the job's file in `folder`, once it is complete
  std::string partName;  // what it is called while the job writes it
};

// A job's file is written under a hidden name and takes its own only when
// the job completes, so that whoever watches the folder never picks up a
// job cut short, even by a server that was killed.
std::string PartNameOf(const std::string &fileName) { return "." + fileName + ".part"; }

// Removes the file of a job that did not complete, if one is open.
void DropPartFile(FileDevice &state) {
  if (state.output >= 0) close(state.output);
  state.output = -1;
  if (!state.partName.empty()) unlinkat(state.folder, state.partName.c_str(), 0);
  state.partName.clear();
}

// The path of a file:// URI, without its options.
std::string PathOfUri(const char *uri) {
  char scheme[32], user[256], host[256], resource[4096];
  int port = 0;
  if (uri == nullptr ||
      httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, user, sizeof user, host, sizeof host,
                      &port, resource, sizeof resource) < HTTP_URI_STATUS_OK ||
      std::strcmp(scheme, "file") != 0) {
    return "";
  }
  std::string path = resource;
  if (const std::size_t query = path.find('?'); query != std::string::npos) path.erase(query);
  return path;
}

// Opens the folder or character device `uri` names, walking from the
// output folder one component at a time without following links.  On
// success `device` holds it; otherwise returns the cause.
std::string OpenTarget(const char *uri, FileDevice &device) {
  const std::string &root = OutputFolder();
  if (root.empty()) return "this server has no output folder";
  std::string path = PathOfUri(uri);
  if (path.empty() || path[0] != '/') return "not a file:// URI with an absolute path";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path != root && path.compare(0, root.size() + 1, root + "/") != 0) {
    return "lies outside the output folder " + root;
  }
  int current = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return root + ": " + std::strerror(errno);
  std::string_view rest = std::string_view(path).substr(root.size());
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the slash
    const std::size_t slash = rest.find('/');
    const std::string component(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (component.empty() || component == "." || component == "..") {
      close(current);
      return "'" + component + "' in the path is not allowed";
    }
    int next = openat(current, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && rest.empty() && (errno == ENOTDIR)) {
      // The last component may be a character device (a printer's port).
      struct stat info {};
      if (fstatat(current, component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISCHR(info.st_mode)) {
        next = openat(current, component.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        const int cause = errno;
        close(current);
        if (next < 0) return component + ": " + std::strerror(cause);
        device.output = next;
        return "";
      }
      close(current);
      return component + ": neither a folder nor a character device";
    }
    const int cause = errno;
    close(current);
    if (next < 0) {
      return component +
             (cause == ELOOP ? std::string(": a symbolic link") : ": " + std::string(std::strerror(cause)));
    }
    current = next;
  }
  device.folder = current;
  device.isFolder = true;
  return "";
}

bool OpenDevice(pappl_device_t *device, const char *uri, const char *name) {
  (void)name;  // the job's file is named when the job starts, by its id
  auto *state = new FileDevice;
  if (const std::string problem = OpenTarget(uri, *state); !problem.empty()) {
    papplDeviceError(device, "%s: %s", uri != nullptr ? uri : "", problem.c_str());
    delete state;
    return false;
  }
  papplDeviceSetData(device, state);
  return true;
}

void CloseDevice(pappl_device_t *device) {
  auto *state = static_cast<FileDevice *>(papplDeviceGetData(device));
  if (state == nullptr) return;
  // A job that failed or was cancelled leaves no file behind.
  if (state->isFolder) {
    DropPartFile(*state);
  } else if (state->output >= 0) {
    close(state->output);
  }
  if (state->folder >= 0) close(state->folder);
  delete state;
  papplDeviceSetData(device, nullptr);
}

ssize_t WriteDevice(pappl_device_t *device, const void *buffer, size_t bytes) {
  auto *state = static_cast<FileDevice *>(papplDeviceGetData(device));
  if (state == nullptr || state->output < 0) {
    papplDeviceError(device, "no job has started on this device");
    return -1;
  }
  const auto *data = static_cast<const char *>(buffer);
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t written = write(state->output, data + done, bytes - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      papplDeviceError(device, "cannot write: %s", written < 0 ? std::strerror(errno) : "no space");
      return -1;
    }
    done += static_cast<std::size_t>(written);
  }
  return static_cast<ssize_t>(bytes);
}

// Whether `device` is one of ours (its printer's URI is file://).
FileDevice *FileDeviceOf(pappl_job_t *job, pappl_device_t *device) {
  const char *uri = papplPrinterGetDeviceURI(papplJobGetPrinter(job));
  if (uri == nullptr || std::strncmp(uri, "file:", 5) != 0) return nullptr;
  return static_cast<FileDevice *>(papplDeviceGetData(device));
}

}  // namespace

std::string SafeJobName(std::string_view name) {
  constexpr std::size_t kLongest = 96;
  std::string safe;
  for (const char c : name) {
    if (safe.size() >= kLongest) break;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    // A leading dot would hide the file; runs of other bytes become one '_'.
    if (plain && !(c == '.' && safe.empty())) {
      safe += c;
    } else if (!safe.empty() && safe.back() != '_') {
      safe += '_';
    }
  }
  while (!safe.empty() && safe.back() == '_') safe.pop_back();
  return safe.empty() ? "job" : safe;
}

void SetOutputFolder(std::string folder) { OutputFolder() = std::move(folder); }

std::string CheckFileDevice(const char *uri) {
  FileDevice device;
  std::string problem = OpenTarget(uri, device);
  if (device.output >= 0) close(device.output);
  if (device.folder >= 0) close(device.folder);
  return problem;
}

void AddFileScheme() {
  papplDeviceAddScheme("file", PAPPL_DEVTYPE_FILE, nullptr, OpenDevice, CloseDevice, nullptr, WriteDevice,
                       nullptr, nullptr);
}

std::string StartFileJob(pappl_job_t *job, pappl_device_t *device) {
  FileDevice *state = FileDeviceOf(job, device);
  if (state == nullptr || !state->isFolder) return "";
  DropPartFile(*state);
  const char *title = papplJobGetName(job);
  state->fileName =
      std::to_string(papplJobGetID(job)) + "-" + SafeJobName(title != nullptr ? title : "") + ".prn";
  state->partName = PartNameOf(state->fileName);
  // A job PAPPL runs again starts its file afresh under the same name.
  state->output = openat(state->folder, state->partName.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (state->output < 0) {
    const std::string cause = state->partName + ": " + std::strerror(errno);
    state->partName.clear();
    return cause;
  }
  return "";
}

std::string KeepFileJob(pappl_job_t *job, pappl_device_t *device) {
  FileDevice *state = FileDeviceOf(job, device);
  if (state == nullptr || !state->isFolder || state->partName.empty()) return "";
  const int output = state->output;
  state->output = -1;
  // A write error the kernel keeps until close fails the job here.
  if (close(output) != 0 ||
      renameat(state->folder, state->partName.c_str(), state->folder, state->fileName.c_str()) != 0) {
    const std::string cause = state->fileName + ": " + std::strerror(errno);
    DropPartFile(*state);
    return cause;
  }
  state->partName.clear();
  return "";
}

}  // namespace rasterout::printer
