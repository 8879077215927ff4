#include "RunningTaron.h"

#include <dirent.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

namespace morvane {
namespace {

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buf[4096];
  in.read(buf, sizeof buf);
  text.assign(buf, static_cast<std::size_t>(in.gcount()));
  return text;
}

// The real user of the process whose /proc folder is `processDir`; none
// when it cannot be read (gone, or no such process).
std::optional<uid_t> ProcessUser(const std::string& processDir) {
  std::istringstream status(ReadSmallFile(processDir + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, 4, "Uid:") != 0) continue;
    std::istringstream ids(line.substr(4));
    unsigned long uid = 0;
    if (ids >> uid) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t InternAtom(xcb_connection_t* c, std::string_view name) {
  XcbReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()),
                            nullptr),
      &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Title requests for a whole level of windows go out together, so that a
// desktop with many windows costs one round trip per level.
class TitleScan {
 public:
  TitleScan(xcb_connection_t* c, std::string procRoot)
      : c_(c),
        netWmName_(InternAtom(c, "_NET_WM_NAME")),
        netWmPid_(InternAtom(c, "_NET_WM_PID")),
        procRoot_(std::move(procRoot)),
        host_(HostName()) {}

  bool AnyTitled(const std::vector<xcb_window_t>& windows) {
    std::vector<xcb_get_property_cookie_t> netNames, names, pids, machines;
    netNames.reserve(windows.size());
    names.reserve(windows.size());
    pids.reserve(windows.size());
    machines.reserve(windows.size());
    for (const xcb_window_t w : windows) {
      // The UTF-8 name wins when a window has one; the old name and the
      // owner are asked for in the same trip rather than in more.
      netNames.push_back(xcb_get_property(c_, 0, w, netWmName_, XCB_GET_PROPERTY_TYPE_ANY, 0, 64));
      names.push_back(xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64));
      pids.push_back(xcb_get_property(c_, 0, w, netWmPid_, XCB_ATOM_CARDINAL, 0, 1));
      machines.push_back(
          xcb_get_property(c_, 0, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_GET_PROPERTY_TYPE_ANY, 0, 64));
    }
    bool found = false;
    for (std::size_t i = 0; i < windows.size(); ++i) {
      std::optional<std::string> net = Value(netNames[i]);
      std::optional<std::string> old = Value(names[i]);
      const std::optional<std::string>& title = net ? net : old;
      const std::optional<std::uint32_t> pid = Pid(pids[i]);
      const std::optional<std::string> machine = Value(machines[i]);
      if (title && IsTaronTitle(*title) && !OtherUsers(pid, machine)) found = true;
    }
    return found;
  }

  std::vector<xcb_window_t> Children(const std::vector<xcb_window_t>& windows) {
    std::vector<xcb_query_tree_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (const xcb_window_t w : windows) cookies.push_back(xcb_query_tree(c_, w));
    std::vector<xcb_window_t> children;
    for (const auto cookie : cookies) {
      XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_, cookie, nullptr), &std::free);
      if (!tree) continue;  // the window went away meanwhile
      const xcb_window_t* first = xcb_query_tree_children(tree.get());
      children.insert(children.end(), first, first + xcb_query_tree_children_length(tree.get()));
    }
    return children;
  }

 private:
  // A window whose process, on this machine, runs under another user is
  // that user's TaRoN. One that names no process, or one elsewhere, is on
  // this user's display and counts.
  bool OtherUsers(std::optional<std::uint32_t> pid, const std::optional<std::string>& machine) const {
    if (!pid || (machine && *machine != host_)) return false;
    const std::optional<uid_t> user = ProcessUser(procRoot_ + "/" + std::to_string(*pid));
    return user && *user != ::getuid();
  }

  std::optional<std::uint32_t> Pid(xcb_get_property_cookie_t cookie) {
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c_, cookie, nullptr), &std::free);
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) < 4)
      return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  }

  std::optional<std::string> Value(xcb_get_property_cookie_t cookie) {
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c_, cookie, nullptr), &std::free);
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  }

  xcb_connection_t* c_;
  xcb_atom_t netWmName_, netWmPid_;
  std::string procRoot_;
  std::string host_;
};

std::string_view LastPathPart(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool IsTaronTitle(std::string_view title) {
  return EqualsIgnoringAsciiCase(title, "TARON");
}

bool IsTaronProgramName(std::string_view name) {
  return EqualsIgnoringAsciiCase(name, "TaRoN.exe");
}

bool TaronWindowExists(const char* display, const std::string& procRoot) {
  if (!display && !std::getenv("DISPLAY")) return false;
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(display, nullptr),
                                                                 &xcb_disconnect);
  if (xcb_connection_has_error(c.get())) return false;
  TitleScan scan(c.get(), procRoot);
  std::vector<xcb_window_t> roots;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get())); it.rem; xcb_screen_next(&it)) {
    roots.push_back(it.data->root);
  }
  // Top level, then a window manager's frame, then a frame within a frame.
  std::vector<xcb_window_t> level = scan.Children(roots);
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    if (scan.AnyTitled(level)) return true;
    if (depth < 2) level = scan.Children(level);
  }
  return false;
}

bool TaronProcessExists(const std::string& procRoot) {
  const auto close = [](DIR* d) { ::closedir(d); };
  std::unique_ptr<DIR, decltype(close)> dir(::opendir(procRoot.c_str()), close);
  if (!dir) return false;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view pid = e->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const std::string base = procRoot + "/" + std::string(pid);
    // Another user's TaRoN does not hold up this user's updates.
    const std::optional<uid_t> user = ProcessUser(base);
    if (!user || *user != ::getuid()) continue;
    std::string comm = ReadSmallFile(base + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (IsTaronProgramName(comm)) return true;
    const std::string cmdline = ReadSmallFile(base + "/cmdline");
    const std::string_view argv0(cmdline.c_str());
    if (IsTaronProgramName(LastPathPart(argv0))) return true;
  }
  return false;
}

bool TaronIsRunning() {
  return TaronProcessExists() || TaronWindowExists();
}

}  // namespace morvane
