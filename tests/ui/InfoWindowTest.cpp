// The information window on a real X server, fetching its page from a real
// nginx.
#include "NginxServer.h"
#include "TWebBrowser.h"
#include "uInfoWindow.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Two colours far apart, so that a test can tell from the pixels which page is showing.
const QColor kPageColour(46, 139, 87);
const QColor kOtherPageColour(70, 130, 180);

std::string Page(const QColor& colour) {
  // name() gives the #rrggbb form that HTML takes: 46, 139, 87 becomes #2e8b57.
  const std::string hex = colour.name().toStdString();
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Informacja</title></head>"
         "<body bgcolor=\"" +
         hex + "\" style=\"background-color:" + hex +
         ";color:#fff\">"
         "<h1>Nowa wersja programu TaRoN</h1><p>Zażółć gęślą jaźń.</p></body></html>";
}

// Loading and painting need Qt's event loop, so waiting must keep it turning; a plain sleep would
// hold up what is being waited for.
void PumpFor(int ms) {
  const QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents();
    QThread::msleep(10);
  }
}

// Share of the browser's pixels, as the X server has them, in the page's colour.
double PageShare(TfrmMorvaneUpd2Info* window, const QColor& colour) {
  const QRect area(window->WebBrowser1->mapTo(window, QPoint(0, 0)), window->WebBrowser1->size());
  const QImage shot = QGuiApplication::primaryScreen()
                          ->grabWindow(window->winId(), area.x(), area.y(), area.width(), area.height())
                          .toImage();
  // A failed grab counts as "not yet", so the caller tries again.
  if (shot.isNull()) return 0;
  long hits = 0;
  for (int y = 0; y < shot.height(); y += 4)
    for (int x = 0; x < shot.width(); x += 4) hits += QColor(shot.pixel(x, y)) == colour;
  // Every fourth pixel is sampled in both directions, and (n + 3) / 4 rounds up to the number of
  // samples: 542 rows give 136, 792 columns give 198. An image that is not null has at least one
  // of each, so there is no division by zero.
  return double(hits) / ((shot.height() + 3) / 4) / ((shot.width() + 3) / 4);
}

// Retries until the page shows rather than sleeping for a fixed time.
bool WaitUntilRendered(TfrmMorvaneUpd2Info* window, const QColor& colour = kPageColour) {
  const QDeadlineTimer deadline(30000);
  while (!deadline.hasExpired()) {
    // Half is enough, since the heading and text cover some of the background.
    if (PageShare(window, colour) > 0.5) return true;
    PumpFor(100);
  }
  return false;
}

int PageRequests(const NginxServer& nginx, const std::string& page) {
  const auto log = nginx.accessLog();
  return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
    // rfind from position 0 tests for a prefix. The space after the name ends the path, so a
    // longer name or one with a query is not counted.
    return NginxServer::Parse(line).request.rfind("GET /" + page + " ", 0) == 0;
  }));
}

bool WaitForPageRequests(const NginxServer& nginx, int count,
                         const std::string& page = "MorvaneUpd2Txt.html") {
  // The count covers the server's whole log, so a test expecting a second load waits for 2, not
  // for one more.
  const QDeadlineTimer deadline(10000);
  while (PageRequests(nginx, page) < count && !deadline.hasExpired()) PumpFor(50);
  return PageRequests(nginx, page) >= count;
}

int InfoWindows() {
  int n = 0;
  // Hidden windows are in topLevelWidgets() too, so a closed one that still exists is counted.
  for (QWidget* w : QApplication::topLevelWidgets()) n += qobject_cast<TfrmMorvaneUpd2Info*>(w) != nullptr;
  return n;
}

// What the X server knows of the windows: stacking order and state.
class TXcb {
 public:
  // A connection of its own, apart from Qt's, so the answers come from the server and not from
  // what Qt remembers.
  TXcb() : c_(xcb_connect(nullptr, nullptr)) {}
  ~TXcb() { xcb_disconnect(c_); }

  // Position among the root's children, bottom first.
  int StackIndex(xcb_window_t window) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    // xcb allocates replies with malloc and leaves them to the caller, hence std::free as the
    // deleter.
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(c_, xcb_query_tree(c_, root), nullptr), &std::free);
    if (!tree) return -1;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
      if (children[i] == window) return i;
    // Only direct children of the root are searched. A window manager that puts windows into
    // frames would make them grandchildren, and the answer would be -1.
    return -1;
  }

  bool AskedToStayOnTop(xcb_window_t window) {
    const xcb_atom_t state = Atom("_NET_WM_STATE"), above = Atom("_NET_WM_STATE_ABOVE");
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, state, XCB_ATOM_ATOM, 0, 32), nullptr),
        &std::free);
    if (!reply) return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The length comes in bytes and an atom takes four. A window without the property gives 0, so
    // nothing is found and the answer is false.
    const int n = xcb_get_property_value_length(reply.get()) / 4;
    return std::find(atoms, atoms + n, above) != atoms + n;
  }

 private:
  // The 0 for only_if_exists has the server create a name it does not know yet, so 0 comes back
  // only when the request fails.
  xcb_atom_t Atom(const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : 0;
  }
  xcb_connection_t* c_;
};

class InfoWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
    nginx.put("MorvaneUpd2Txt.html", Page(kPageColour));
    nginx.put("Inna.html", Page(kOtherPageColour));
    address = QString::fromStdString(nginx.url() + "MorvaneUpd2Txt.html");
  }
  // The window hangs on a global and would outlive the test. It is destroyed here, while the
  // server it loads from still runs, since members go only after TearDown.
  void TearDown() override { DestroyInfoWindows(); }

  NginxServer nginx;
  QString address;
};

}  // namespace

TEST_F(InfoWindowTest, ShowsThePageInAWindowOnTop) {
  ShowInfoWindow(address);
  TfrmMorvaneUpd2Info* w = frmMorvaneUpd2Info;
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), QStringLiteral("MorvaneUpd2 Info"));
  // This is only the flag Qt keeps; the last check asks the X server whether the request arrived
  // there.
  EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(w->WebBrowser1->size(), QSize(792, 542));
  EXPECT_EQ(w->StatusBar1->height(), 19);
  EXPECT_EQ(w->Panel1->height(), 5);
  EXPECT_TRUE(WaitForPageRequests(nginx, 1));
  EXPECT_TRUE(WaitUntilRendered(w));
  PumpFor(100);
  EXPECT_TRUE(TXcb().AskedToStayOnTop(static_cast<xcb_window_t>(w->winId())));
}

// A later call, made while other windows came up meanwhile, sends the one
// window to the new address and brings it to the front where it is.
TEST_F(InfoWindowTest, ALaterCallReusesTheWindowAndBringsItToTheFront) {
  ShowInfoWindow(address);
  // A QPointer turns null when its window is destroyed, so a window replaced by a new one cannot
  // pass for the old.
  const QPointer<TfrmMorvaneUpd2Info> first = frmMorvaneUpd2Info;
  ASSERT_TRUE(first);
  ASSERT_TRUE(WaitUntilRendered(first));
  first->move(20, 30);
  PumpFor(100);
  // Read after the events have run, because a move on X takes effect asynchronously.
  const QPoint placed = first->pos();
  QWidget other;
  other.resize(900, 700);
  other.show();
  PumpFor(100);

  ShowInfoWindow(QString::fromStdString(nginx.url() + "Inna.html"));
  EXPECT_EQ(frmMorvaneUpd2Info, first);
  EXPECT_EQ(InfoWindows(), 1);
  EXPECT_TRUE(WaitForPageRequests(nginx, 1, "Inna.html"));
  EXPECT_TRUE(WaitUntilRendered(first, kOtherPageColour));
  EXPECT_EQ(first->pos(), placed) << "left where it was";
  TXcb x;
  // The tree lists the bottom window first, so the higher index is nearer the front.
  EXPECT_GT(x.StackIndex(static_cast<xcb_window_t>(first->winId())),
            x.StackIndex(static_cast<xcb_window_t>(other.winId())))
      << "in front of the window shown after it";
}

TEST_F(InfoWindowTest, ClosingHidesAndTheNextCallShowsTheWindowAgainAtTheCentre) {
  ShowInfoWindow(address);
  const QPointer<TfrmMorvaneUpd2Info> first = frmMorvaneUpd2Info;
  // The first load must be in the log before the window closes, or the count of 2 below could not
  // stand for a second one.
  ASSERT_TRUE(WaitForPageRequests(nginx, 1));
  // Into the corner, so the check for the centre cannot pass merely because the window never
  // moved.
  first->move(10, 10);
  first->close();
  PumpFor(50);
  ASSERT_TRUE(first) << "closing hides, it does not destroy";
  EXPECT_FALSE(first->isVisible());

  ShowInfoWindow(address);
  EXPECT_EQ(frmMorvaneUpd2Info, first);
  EXPECT_TRUE(frmMorvaneUpd2Info->isVisible());
  EXPECT_TRUE(WaitForPageRequests(nginx, 2)) << "the page is loaded afresh";
  EXPECT_TRUE(WaitUntilRendered(frmMorvaneUpd2Info));
  const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
  // Both centres are rounded to whole pixels, which can put them one apart in each direction.
  EXPECT_LE((frmMorvaneUpd2Info->frameGeometry().center() - centre).manhattanLength(), 2);
}
