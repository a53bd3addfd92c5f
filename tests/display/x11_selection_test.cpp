// The window's selections against another client of the same X server: what it hands out,
// what it fetches (in one piece, as Latin-1, in INCR pieces), and a requestor that is gone
// before the answer.
#include "platform/x11_selection.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The last text a fetch delivered, and the selections lost.
std::optional<std::string> fetched;
std::vector<X11Selection> lost;

void on_fetched(X11Selection, const std::string& utf8) {
  fetched = utf8;
}
void on_lost(X11Selection selection) {
  lost.push_back(selection);
}

// What another program, with a connection of its own, received for a request.
struct Answer {
  bool given = false;  // false: refused
  Atom type = None;
  std::string bytes;        // format 8
  std::vector<long> longs;  // format 32
};

// A second client that owns a selection and serves one text, whole or in INCR pieces.
struct OtherOwner {
  Display* display = nullptr;
  Window window = 0;
  std::string text;
  Atom type = None;           // the type it serves the text as
  bool refuses_utf8 = false;  // an owner of the old kind: STRING only
  size_t piece_bytes = 0;     // > 0: INCR pieces of this size
  // The running INCR transfer.
  Window to = 0;
  Atom property = None;
  size_t sent = 0;
  bool finished = false;

  void serve(const XEvent& event) {
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom incr = XInternAtom(display, "INCR", False);
    if (event.type == SelectionRequest) {
      const XSelectionRequestEvent& r = event.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = r.requestor;
      reply.xselection.selection = r.selection;
      reply.xselection.target = r.target;
      reply.xselection.time = r.time;
      reply.xselection.property = None;
      const bool offered = r.target == XA_STRING || (r.target == utf8 && !refuses_utf8);
      if (offered && piece_bytes == 0) {
        XChangeProperty(display, r.requestor, r.property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
        reply.xselection.property = r.property;
      } else if (offered) {
        // The requestor's deletion of this property asks for each piece.
        XSelectInput(display, r.requestor, PropertyChangeMask);
        const long size = static_cast<long>(text.size());
        XChangeProperty(display, r.requestor, r.property, incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        to = r.requestor;
        property = r.property;
        sent = 0;
        reply.xselection.property = r.property;
      }
      XSendEvent(display, r.requestor, False, NoEventMask, &reply);
      XFlush(display);
    } else if (event.type == PropertyNotify && event.xproperty.window == to &&
               event.xproperty.atom == property && event.xproperty.state == PropertyDelete &&
               !finished) {
      const size_t n = std::min(piece_bytes, text.size() - sent);
      XChangeProperty(display, to, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text.data() + sent),
                      static_cast<int>(n));
      sent += n;
      finished = n == 0;  // the empty piece was the last
      XFlush(display);
    }
  }
};

class Selections : public ::testing::Test {
 protected:
  void SetUp() override {
    ours = XOpenDisplay(nullptr);
    other = XOpenDisplay(nullptr);
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(other, nullptr);
    window = XCreateSimpleWindow(ours, DefaultRootWindow(ours), 0, 0, 10, 10, 0, 0, 0);
    requestor = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
    x11_install_selections(ours, window);
    x11_on_selection_lost(on_lost);
    fetched.reset();
    lost.clear();
    XSync(ours, False);
    XSync(other, False);
  }
  void TearDown() override {
    XCloseDisplay(other);
    XCloseDisplay(ours);
  }

  // Runs both sides until `done` holds or the time is up.
  bool run_until(const std::function<bool()>& done, OtherOwner* owner = nullptr,
                 std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      while (XPending(ours) > 0) {
        XEvent event;
        XNextEvent(ours, &event);
        x11_handle_selection_event(event);
      }
      while (owner != nullptr && XPending(other) > 0) {
        XEvent event;
        XNextEvent(other, &event);
        owner->serve(event);
      }
      if (done()) return true;
    }
    return false;
  }

  // The other program asks for a selection as `target` and reads what it was given.
  Answer ask(Atom selection, const char* target) {
    const Atom target_atom = XInternAtom(other, target, False);
    const Atom property = XInternAtom(other, "REPLY", False);
    XConvertSelection(other, selection, target_atom, property, requestor, CurrentTime);
    XFlush(other);
    XEvent notice{};
    const bool came = run_until(
        [&] { return XCheckTypedWindowEvent(other, requestor, SelectionNotify, &notice) != 0; });
    Answer answer;
    if (!came || notice.xselection.property == None) return answer;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(other, requestor, property, 0, 1 << 20, True, AnyPropertyType, &type,
                       &format, &items, &after, &data);
    answer.given = true;
    answer.type = type;
    if (format == 8) answer.bytes.assign(reinterpret_cast<char*>(data), items);
    if (format == 32)
      answer.longs.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + items);
    if (data != nullptr) XFree(data);
    return answer;
  }

  Atom atom(const char* name) { return XInternAtom(other, name, False); }

  Display* ours = nullptr;
  Display* other = nullptr;
  Window window = 0;
  Window requestor = 0;
};

TEST_F(Selections, OwnedTextIsHandedOutAsEachTargetAsks) {
  ASSERT_TRUE(x11_own_selections("Jürgen ☺ 42", CurrentTime));
  for (const char* selection : {"PRIMARY", "CLIPBOARD"}) {
    SCOPED_TRACE(selection);
    const Atom s = atom(selection);
    const Answer targets = ask(s, "TARGETS");
    ASSERT_TRUE(targets.given);
    EXPECT_EQ(targets.type, XA_ATOM);
    EXPECT_EQ(
        targets.longs,
        (std::vector<long>{static_cast<long>(atom("TARGETS")), static_cast<long>(atom("TIMESTAMP")),
                           static_cast<long>(atom("UTF8_STRING")), static_cast<long>(XA_STRING)}));
    const Answer utf8 = ask(s, "UTF8_STRING");
    EXPECT_EQ(utf8.type, atom("UTF8_STRING"));
    EXPECT_EQ(utf8.bytes, "Jürgen ☺ 42");
    const Answer latin1 = ask(s, "STRING");
    EXPECT_EQ(latin1.type, XA_STRING);
    EXPECT_EQ(latin1.bytes, "J\xFCrgen ? 42") << "Latin-1 has no smiling face";
    const Answer time = ask(s, "TIMESTAMP");
    EXPECT_EQ(time.type, XA_INTEGER);
    EXPECT_FALSE(ask(s, "image/png").given) << "a target it does not have is refused";
  }
}

TEST_F(Selections, ARequestorGoneBeforeTheAnswerCostsNothing) {
  ASSERT_TRUE(x11_own_selections("text", CurrentTime));
  // The other program asks and closes its window before this side has read the request:
  // writing the answer there is an X error, which must not end this process.
  const Window gone = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(other, XA_PRIMARY, atom("UTF8_STRING"), atom("REPLY"), gone, CurrentTime);
  XDestroyWindow(other, gone);
  XSync(other, False);
  run_until([] { return false; }, nullptr, std::chrono::milliseconds(300));
  EXPECT_EQ(ask(XA_PRIMARY, "UTF8_STRING").bytes, "text") << "still answering";
}

TEST_F(Selections, AnotherOwnerTakesASelectionAway) {
  ASSERT_TRUE(x11_own_selections("text", CurrentTime));
  XSetSelectionOwner(other, XA_PRIMARY, requestor, CurrentTime);
  XSync(other, False);
  ASSERT_TRUE(run_until([] { return !lost.empty(); }));
  EXPECT_EQ(lost, std::vector<X11Selection>{X11Selection::primary});
  EXPECT_FALSE(x11_owns_selection(X11Selection::primary));
  EXPECT_TRUE(x11_owns_selection(X11Selection::clipboard));
}

TEST_F(Selections, TextsAreFetchedFromTheirOwner) {
  struct Case {
    const char* what;
    std::string text;
    bool refuses_utf8;
    size_t piece_bytes;
    size_t max_bytes;
    std::string expected;
  };
  const std::string large(300 * 1024, 'a');
  const Case cases[] = {
      {"UTF-8 whole", "12,30\n€", false, 0, 100, "12,30\n€"},
      {"cut at the most asked for", "abcdef", false, 0, 4, "abcd"},
      {"an owner of the old kind gives Latin-1", "J\xFCrgen", true, 0, 100, "Jürgen"},
      {"a large text comes in INCR pieces and is kept up to the most", large, false, 64 * 1024,
       20000, std::string(20000, 'a')},
      {"a small one in INCR pieces", "Bob", false, 2, 100, "Bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OtherOwner owner;
    owner.display = other;
    owner.window = requestor;
    owner.text = c.text;
    owner.refuses_utf8 = c.refuses_utf8;
    owner.type = c.refuses_utf8 ? XA_STRING : atom("UTF8_STRING");
    owner.piece_bytes = c.piece_bytes;
    XSetSelectionOwner(other, atom("CLIPBOARD"), requestor, CurrentTime);
    XSync(other, False);
    // This side hears that the clipboard is another's now.
    run_until([] { return false; }, &owner, std::chrono::milliseconds(100));
    fetched.reset();
    x11_request_selection(X11Selection::clipboard, CurrentTime, c.max_bytes, on_fetched);
    ASSERT_TRUE(run_until([] { return fetched.has_value(); }, &owner));
    EXPECT_EQ(*fetched, c.expected);
    if (c.piece_bytes > 0) {
      EXPECT_TRUE(owner.finished) << "the transfer ran to its end";
    }
  }
}

TEST_F(Selections, NothingComesWhenNobodyOwnsTheSelection) {
  XSetSelectionOwner(other, atom("CLIPBOARD"), None, CurrentTime);
  XSync(other, False);
  x11_request_selection(X11Selection::clipboard, CurrentTime, 100, on_fetched);
  EXPECT_FALSE(run_until([] { return fetched.has_value(); }));
}

}  // namespace
