/*
 * Checks that a running TaRoN is recognised by a window's title or by a process, using a real X
 * server, real child processes and a made-up /proc tree. Windows are built through X11Client on an
 * XvfbServer private to the test, and Sync comes before each query of them, since the code under
 * test gets just the display's name and not this connection. Process tests either start a Child
 * and poll with SeenWithin, or write comm, cmdline and status files and pass their folder in place
 * of /proc. The last test joins both ways, tying windows to another user's process by its number.
 */
#include "RunningTaron.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "TempDir.h"
#include "XvfbServer.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// Windows made through the X protocol itself, as Wine or a window manager
// would make them.
class X11Client {
 public:
  explicit X11Client(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    // xcb_connect returns a connection object even when it fails, so the error has to be asked for
    // before the setup is read.
    if (xcb_connection_has_error(c_)) throw std::runtime_error("cannot connect to " + display);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const char name[] = "_NET_WM_NAME";
    const char utf8[] = "UTF8_STRING";
    const char pid[] = "_NET_WM_PID";
    netWmName_ = Atom(name, sizeof name - 1);
    netWmPid_ = Atom(pid, sizeof pid - 1);
    utf8String_ = Atom(utf8, sizeof utf8 - 1);
  }
  ~X11Client() { xcb_disconnect(c_); }

  xcb_window_t root() const { return screen_->root; }

  xcb_window_t Create(xcb_window_t parent, bool mapped = true) {
    const xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, parent, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, 0, nullptr);
    if (mapped) xcb_map_window(c_, w);
    return w;
  }
  void SetNetName(xcb_window_t w, const std::string& title) { Set(w, netWmName_, utf8String_, title); }
  void SetName(xcb_window_t w, const std::string& title) { Set(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title); }
  void SetMachine(xcb_window_t w, const std::string& host) {
    Set(w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, host);
  }
  void SetPid(xcb_window_t w, std::uint32_t pid) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, netWmPid_, XCB_ATOM_CARDINAL, 32, 1, &pid);
  }
  void Destroy(xcb_window_t w) { xcb_destroy_window(c_, w); }

  // Waits until the server has done everything sent so far.
  void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  // The 0 in the request makes the server create a missing atom, as a fresh server may not know
  // these names yet.
  xcb_atom_t Atom(const char* name, std::size_t length) {
    auto* reply =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(length), name), nullptr);
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
  }
  void Set(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, const std::string& value) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, property, type, 8,
                        static_cast<std::uint32_t>(value.size()), value.data());
  }

  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  xcb_atom_t netWmName_, netWmPid_, utf8String_;
};

TEST(TaronWindowTest, TitleInAnyCaseAtTopOrInsideFrames) {
  XvfbServer server;
  X11Client x(server.display());
  const struct {
    const char* what;
    int depth;  // windows between the root's child and the titled one
    const char* netName;
    const char* name;
    bool found;
  } cases[] = {
      {"top level, old name", 0, nullptr, "TARON", true},
      {"top level, UTF-8 name", 0, "tArOn", nullptr, true},
      {"inside a frame", 1, "Taron", "Taron", true},
      {"inside a frame within a frame", 2, nullptr, "taron", true},
      {"deeper than frames go", 3, "TARON", nullptr, false},
      {"UTF-8 name wins", 0, "Notatnik", "TARON", false},
      {"longer title", 0, "TaRoN - plik", nullptr, false},
      {"trailing blank", 0, nullptr, "TARON ", false},
      {"Polish letters are not folded", 0, "TARÓN", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const xcb_window_t top = x.Create(x.root());
    x.SetName(top, "frame");  // a frame's own title must not hide its client
    xcb_window_t titled = top;
    // With depth 2 the loop makes two nested windows and the inner one gets the title. With depth
    // 0 titled stays top, so a case that sets only netName leaves "frame" as the old name and
    // shows the UTF-8 one being preferred.
    for (int i = 0; i < c.depth; ++i) titled = x.Create(titled);
    if (c.netName) x.SetNetName(titled, c.netName);
    if (c.name) x.SetName(titled, c.name);
    x.Sync();
    EXPECT_EQ(TaronWindowExists(server.display().c_str()), c.found);
    // Destroying top takes the windows nested in it along. The check that follows shows that a
    // match came from this case's window, and that the next case starts with none left.
    x.Destroy(top);
    x.Sync();
    EXPECT_FALSE(TaronWindowExists(server.display().c_str()));
  }
  // An unmapped window counts too, as a search by title finds hidden ones.
  const xcb_window_t hidden = x.Create(x.root(), false);
  x.SetName(hidden, "TARON");
  x.Sync();
  EXPECT_TRUE(TaronWindowExists(server.display().c_str()));
}

TEST(TaronWindowTest, NoDisplayIsNoWindow) {
  EXPECT_FALSE(TaronWindowExists(":9999"));
}

// A real process, started under the given program file and first argument,
// as this program's user or as `user`.
class Child {
 public:
  Child(const std::string& program, const std::string& argv0, const passwd* user = nullptr) {
    const char* argv[] = {argv0.c_str(), "30", nullptr};
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot start " + program);
    if (pid_ == 0) {
      // The groups go first and the user last: once setuid has given up root, the other two calls
      // are no longer permitted. _exit ends the forked copy without running the test program's own
      // exit handlers.
      if (user &&
          (::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0))
        ::_exit(127);
      ::execv(program.c_str(), const_cast<char**>(argv));
      ::_exit(127);
    }
  }
  // Waiting after the kill matters: a child that is not reaped keeps its number and its /proc
  // entry, where a later check could still come across it.
  ~Child() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Its program has replaced the copy of this one made by fork.
  bool Started(const std::string& argv0) const {
    // Until execv the file holds this test program's own command line. Arguments end in NUL, so
    // reading stops after the first; an unreadable file gives an empty string and no match.
    std::ifstream in("/proc/" + std::to_string(pid_) + "/cmdline", std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    return first == argv0;
  }

 private:
  pid_t pid_ = -1;
};

// /proc may show the new program a moment after the spawn returns.
bool SeenWithin(const std::function<bool()>& probe) {
  // At most 100 tries with 20 ms after each, so about two seconds plus the time the probes
  // themselves take.
  for (int i = 0; i < 100; ++i) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(TaronProcessTest, CommandNameOrFirstArgumentInAnyCase) {
  TempDir t;
  const std::string program = t / "taron.EXE";
  fs::copy_file("/bin/sleep", program);
  {
    Child byName(program, program);
    EXPECT_TRUE(SeenWithin([] { return TaronProcessExists(); }));
    EXPECT_TRUE(TaronIsRunning());
  }
  {
    // The command name is sleep here, so the match has to come from the first argument, whose last
    // part follows a backslash. The block above has already ended its child, so that one cannot
    // answer for this.
    Child byArgument("/bin/sleep", "C:\\Program Files\\Morvane\\TaRoN\\TAron.exe");
    EXPECT_TRUE(SeenWithin([] { return TaronProcessExists(); }));
  }
}

// The status file of a process of `uid` as /proc shows it: real, effective,
// saved and file system user.
std::string Status(uid_t uid, uid_t effective) {
  // Status(1001, 1000) gives the Uid values 1001, 1000, 1000, 1000: a process of user 1001 running
  // with the rights of user 1000.
  return "Name:\tx\nUmask:\t0022\nUid:\t" + std::to_string(uid) + "\t" + std::to_string(effective) + "\t" +
         std::to_string(effective) + "\t" + std::to_string(effective) + "\nGid:\t0\t0\t0\t0\n";
}

TEST(TaronProcessTest, OtherNamesAreNotTaron) {
  TempDir t;
  for (const char* pid : {"10", "11", "12", "self"})
    t.write(std::string("proc/") + pid + "/status", Status(::getuid(), ::getuid()));
  t.write("proc/10/comm", "TaRoN.exe.bak\n");
  // TaRoN.exe is a folder within the first argument and the whole of the second, and neither place
  // counts. The explicit length 29 keeps both NULs in the string.
  t.write("proc/10/cmdline", std::string("/opt/TaRoN.exe/run\0TaRoN.exe\0", 29));
  t.write("proc/self/comm", "TaRoN.exe\n");  // not a process number
  t.write("proc/11/comm", "wine-preloader\n");
  t.write("proc/11/cmdline", std::string("C:\\TaRoN\\TaRoN.ex\0", 18));
  EXPECT_FALSE(TaronProcessExists(t / "proc"));
  // Another user's, even when it runs with this user's rights, or one whose
  // user cannot be read.
  t.write("proc/13/comm", "TaRoN.exe\n");
  t.write("proc/13/status", Status(::getuid() + 1, ::getuid()));
  t.write("proc/14/comm", "TaRoN.exe\n");
  EXPECT_FALSE(TaronProcessExists(t / "proc"));
  // The same tree now gives a match, so the checks above came out false because of the names and
  // users in it, not because the folder could not be read.
  t.write("proc/12/comm", "TARON.EXE\n");
  EXPECT_TRUE(TaronProcessExists(t / "proc"));
  EXPECT_FALSE(TaronProcessExists(t / "nowhere"));
}

// Another local user's TaRoN, as a process or as a window of it, holds up
// nobody else's updates.
TEST(TaronProcessTest, AnotherUsersTaronDoesNotCount) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  const std::string argv0 = "C:\\TaRoN\\TaRoN.exe";
  Child theirs("/bin/sleep", argv0, nobody);
  // Before execv the child is still a copy of this test and would not be taken for TaRoN whatever
  // its user, so the check below would prove nothing without this wait.
  ASSERT_TRUE(SeenWithin([&] { return theirs.Started(argv0); }));
  EXPECT_FALSE(TaronProcessExists());

  XvfbServer server;
  X11Client x(server.display());
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // A process number means something only on its own machine: it rules a window out when the
  // machine is not given or is this host, but not for "elsewhere.example". A window without a
  // number counts too.
  const struct {
    const char* what;
    std::uint32_t pid;  // 0: none
    const char* machine;
    bool found;
  } cases[] = {
      {"no process named", 0, nullptr, true},
      {"this user's process", static_cast<std::uint32_t>(::getpid()), host, true},
      {"another user's process", static_cast<std::uint32_t>(theirs.pid()), nullptr, false},
      {"another user's process on this machine", static_cast<std::uint32_t>(theirs.pid()), host, false},
      {"a process on another machine", static_cast<std::uint32_t>(theirs.pid()), "elsewhere.example", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const xcb_window_t top = x.Create(x.root());
    x.SetName(top, "TaRoN");
    if (c.pid) x.SetPid(top, c.pid);
    if (c.machine) x.SetMachine(top, c.machine);
    x.Sync();
    EXPECT_EQ(TaronWindowExists(server.display().c_str()), c.found);
    x.Destroy(top);
    x.Sync();
  }
}

}  // namespace
}  // namespace morvane
