// Who may administer the server.  PAPPL trusts every connection on its
// local socket and, without an authentication service, every loopback
// connection too; the server narrows both: the socket is made 0600 (0660
// with an admin group), and a loopback TCP peer is looked up in the
// kernel's socket table to learn which user opened it.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "printer/printer.h"

namespace rasterout::printer {

namespace {

// One endpoint as the kernel's /proc/net/tcp{,6} tables print it: the
// address as 32-bit words in host order, the port as a number.
struct Endpoint {
  std::uint32_t words[4] = {0, 0, 0, 0};
  unsigned port = 0;
  bool operator==(const Endpoint &) const = default;
};

std::optional<Endpoint> EndpointOf(const sockaddr_storage &address) {
  Endpoint endpoint;
  if (address.ss_family == AF_INET) {
    const auto &in = reinterpret_cast<const sockaddr_in &>(address);
    endpoint.words[0] = in.sin_addr.s_addr;
    endpoint.port = ntohs(in.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address);
    std::memcpy(endpoint.words, in6.sin6_addr.s6_addr, sizeof endpoint.words);
    endpoint.port = ntohs(in6.sin6_port);
  } else {
    return std::nullopt;
  }
  return endpoint;
}

// Parses "0100007F:1F90" (or 32 hex digits for IPv6) into an endpoint.
std::optional<Endpoint> ParseEndpoint(const std::string &text) {
  const std::size_t colon = text.find(':');
  if (colon != 8 && colon != 32) return std::nullopt;
  Endpoint endpoint;
  for (std::size_t word = 0; word * 8 < colon; ++word) {
    endpoint.words[word] = static_cast<std::uint32_t>(std::stoul(text.substr(word * 8, 8), nullptr, 16));
  }
  endpoint.port = static_cast<unsigned>(std::stoul(text.substr(colon + 1), nullptr, 16));
  return endpoint;
}

// The user who owns the socket at `peer` that is connected to `local`, if
// the kernel's table lists it (both ends are on this machine).
std::optional<uid_t> OwnerOfPeer(const Endpoint &peer, const Endpoint &local, bool six) {
  std::ifstream table(six ? "/proc/net/tcp6" : "/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, localText, remoteText, state, queues, timer, retransmits;
    unsigned long uid = 0;
    if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >> uid))
      continue;
    try {
      const std::optional<Endpoint> from = ParseEndpoint(localText), to = ParseEndpoint(remoteText);
      if (from && to && *from == peer && *to == local) return static_cast<uid_t>(uid);
    } catch (const std::exception &) {
      continue;  // a line this parser does not know; the others still count
    }
  }
  return std::nullopt;
}

// The login name of `uid`, empty when it has none.
std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{}, *user = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &user) != 0 || user == nullptr) return "";
  return user->pw_name;
}

// Whether `uid` is root, the server's own user, or a member of `group`.
bool IsAdministrator(uid_t uid, gid_t group) {
  if (uid == 0 || uid == getuid() || uid == geteuid()) return true;
  if (group == static_cast<gid_t>(-1) || group == 0) return false;
  std::vector<char> buffer(16384);
  passwd entry{}, *user = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &user) != 0 || user == nullptr) return false;
  if (user->pw_gid == group) return true;
  std::vector<gid_t> groups(256);
  int count = static_cast<int>(groups.size());
  if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) return false;
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

// The user who opened the client's loopback TCP connection, from the
// kernel's record of the connecting socket; nothing for any other peer.
std::optional<uid_t> PeerUser(pappl_client_t *client) {
  const int fd = httpGetFd(papplClientGetHTTP(client));
  sockaddr_storage localAddress{}, peerAddress{};
  socklen_t localSize = sizeof localAddress, peerSize = sizeof peerAddress;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&localAddress), &localSize) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr *>(&peerAddress), &peerSize) != 0) {
    return std::nullopt;
  }
  const std::optional<Endpoint> local = EndpointOf(localAddress), peer = EndpointOf(peerAddress);
  if (!local || !peer) return std::nullopt;
  return OwnerOfPeer(*peer, *local, peerAddress.ss_family == AF_INET6);
}

http_status_t AuthorizeClient(pappl_client_t *client, const char *group, gid_t groupId, void *data) {
  const auto &policy = *static_cast<const AccessPolicy *>(data);
  (void)groupId;
  const std::optional<uid_t> owner = PeerUser(client);
  // Printing and status ask for the printer's print group (none is set):
  // those stay open to everyone who can reach the server.  The request is
  // made in the name of the connection's real user, so a job belongs to
  // whoever sent it, whatever requesting-user-name says: a spooler that
  // creates a job and then sends its document (CUPS's backend, running as
  // its own user, names the job's submitter) owns the job it made.
  if (group == nullptr || policy.adminGroup != group) {
    if (owner) {
      const std::string name = UserName(*owner);
      papplClientSetUsername(client, name.empty() ? std::to_string(*owner).c_str() : name.c_str());
    }
    return HTTP_STATUS_CONTINUE;
  }
  if (owner && IsAdministrator(*owner, policy.adminGroupId)) return HTTP_STATUS_CONTINUE;
  // PAPPL asks for the admin group too when a job's owner reads or
  // cancels it, as it knows no user on an unauthenticated connection.
  if (pappl_job_t *job = papplClientGetJob(client); owner && job != nullptr) {
    const char *jobUser = papplJobGetUsername(job);
    if (jobUser != nullptr && UserName(*owner) == jobUser) return HTTP_STATUS_CONTINUE;
  }
  papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Refused an administrative request from %s (user %s).",
                 papplClientGetHostName(client), owner ? std::to_string(*owner).c_str() : "unknown");
  return HTTP_STATUS_FORBIDDEN;
}

// Narrows the local socket once PAPPL has made it (mode 0777, after this
// system callback returns): polled, for at most 30 seconds.  `stale` is
// what lstat said of a socket left at the path before PAPPL replaces it
// (a killed server's), taken before the callback returned.  Its inode
// alone does not tell the new socket from it: the file system may give
// the new one the same number, so its change time is compared too.
void NarrowSocket(std::string path, gid_t group, std::optional<struct stat> stale) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat info {};
    const auto replaced = [&] {
      return !stale || info.st_ino != stale->st_ino || info.st_ctim.tv_sec != stale->st_ctim.tv_sec ||
             info.st_ctim.tv_nsec != stale->st_ctim.tv_nsec;
    };
    if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == geteuid() && replaced()) {
      const bool grouped = group != static_cast<gid_t>(-1);
      if (grouped && lchown(path.c_str(), static_cast<uid_t>(-1), group) != 0) {
        std::fprintf(stderr, "rasterout-printer: %s: cannot give it to the admin group: %s\n", path.c_str(),
                     std::strerror(errno));
      }
      if (chmod(path.c_str(), grouped ? 0660 : 0600) != 0) {
        std::fprintf(stderr, "rasterout-printer: %s: cannot narrow its mode: %s\n", path.c_str(),
                     std::strerror(errno));
      }
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::fprintf(stderr, "rasterout-printer: %s: the local socket did not appear\n", path.c_str());
}

// Makes `folder` (or takes the one there) a directory of root's, 0700, or
// 0750 and the admin group's.  Returns an empty string or the cause.
std::string MakeSocketFolder(const std::string &folder, gid_t group) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::strerror(errno);
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) return std::strerror(errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != 0) return "exists and is not a folder of root's";
  const bool grouped = group != static_cast<gid_t>(-1);
  if (lchown(folder.c_str(), 0, grouped ? group : 0) != 0 ||
      chmod(folder.c_str(), grouped ? 0750 : 0700) != 0) {
    return std::strerror(errno);
  }
  return "";
}

}  // namespace

std::string SystemSocketFolder(const char *programPath) {
  std::string base = programPath != nullptr ? programPath : "rasterout-printer";
  if (const std::size_t slash = base.rfind('/'); slash != std::string::npos) base.erase(0, slash + 1);
  return "/run/" + base;
}

std::string LocalSocketPath(const char *programPath, uid_t uid) {
  const std::string folder = SystemSocketFolder(programPath);
  const std::string base = folder.substr(5);
  if (uid == 0) return folder + "/" + base + ".sock";
  return std::string(papplGetTempDir()) + "/" + base + std::to_string(uid) + ".sock";
}

bool LocalServerAnswers(const std::string &path, int seconds) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return true;  // libpappl reports what it meets
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (true) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    const int result = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const int cause = errno;
    close(fd);
    if (result == 0 || cause == EACCES || cause == EPERM) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool ApplyAccessPolicy(pappl_system_t *system, AccessPolicy &policy, const std::string &socketPath) {
  policy.adminGroupId = static_cast<gid_t>(-1);
  if (!policy.adminGroup.empty()) {
    std::vector<char> buffer(16384);
    group entry{}, *found = nullptr;
    if (getgrnam_r(policy.adminGroup.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
      std::fprintf(stderr, "rasterout-printer: admin-group: no group named '%s'\n",
                   policy.adminGroup.c_str());
      return false;
    }
    policy.adminGroupId = found->gr_gid;
  }
  // PAPPL asks for the admin group by name on administrative requests
  // only; a group is always named so that they can be told apart.
  if (policy.adminGroup.empty()) policy.adminGroup = "root";
  papplSystemSetAdminGroup(system, policy.adminGroup.c_str());
  if (policy.authService.empty()) papplSystemSetAuthCallback(system, "Basic", AuthorizeClient, &policy);
  if (!socketPath.empty()) {
    const gid_t group = policy.adminGroup == "root" ? static_cast<gid_t>(-1) : policy.adminGroupId;
    // Root's socket lies in a folder of its own, which only the
    // administrators may enter, made before PAPPL makes the socket.
    if (geteuid() == 0) {
      const std::string folder = socketPath.substr(0, socketPath.rfind('/'));
      if (const std::string problem = MakeSocketFolder(folder, group); !problem.empty()) {
        std::fprintf(stderr, "rasterout-printer: %s: %s\n", folder.c_str(), problem.c_str());
        return false;
      }
    }
    std::optional<struct stat> stale(std::in_place);
    if (lstat(socketPath.c_str(), &*stale) != 0) stale.reset();
    std::thread(NarrowSocket, socketPath, group, stale).detach();
  }
  return true;
}

}  // namespace rasterout::printer
