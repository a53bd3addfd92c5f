// Which unexpected X protocol errors are written on stderr: once per kind while the table
// has room, then one last line, then nothing.
#include "platform/x11_error_kinds.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// `count` kinds that differ from each other and from the ones the cases name (error codes
// from 100 up).
std::vector<X11ErrorKind> distinct_kinds(size_t count) {
  std::vector<X11ErrorKind> kinds;
  // Kinds differ in the error code alone: {100, 20, 0}, {101, 20, 0} and so on. The first one is
  // the same for any count, so distinct_kinds(1)[0] names a kind that a longer list has already
  // noted.
  for (size_t i = 0; i < count; ++i) {
    kinds.push_back({100 + static_cast<int>(i), 20, 0});
  }
  return kinds;
}

// The first two constants differ in the middle field alone and the last two in the final field
// alone, so a comparison that ignored either field would take a new kind for a repeat.
constexpr X11ErrorKind bad_window_get_property{3, 20, 0};
constexpr X11ErrorKind bad_window_change_property{3, 18, 0};
constexpr X11ErrorKind bad_value_extension{2, 130, 7};
constexpr X11ErrorKind bad_value_extension_other_minor{2, 130, 8};

// Comparing words instead of enumerators makes a failed expectation print "last line" rather than
// a bare number.
const char* name(X11ErrorReport report) {
  switch (report) {
    case X11ErrorReport::line:
      return "line";
    case X11ErrorReport::last_line:
      return "last line";
    case X11ErrorReport::nothing:
      return "nothing";
  }
  // Reached for a value outside the enumerators. With no default in the switch, a compiler can
  // still warn about an enumerator that has no case.
  return "?";
}

TEST(X11ReportedKinds, WritesEachKindOnceThenOneLastLineOnceTheTableIsFull) {
  constexpr size_t full = X11ReportedKinds::capacity;
  struct Case {
    const char* what;
    size_t kinds_before;                // distinct kinds that came first, each written
    std::vector<X11ErrorKind> earlier;  // then these, in this order
    std::vector<X11ErrorReport> after;  // what the next errors give
    std::vector<X11ErrorKind> next;
  };
  using R = X11ErrorReport;
  // With room for one more, bad_window_get_property takes the last place and gives a line, then
  // nothing when repeated. With the table full, the same kind gives the last line instead, and
  // from then on new and known kinds alike give nothing. A known kind that comes before the last
  // line does not use it up.
  const Case cases[] = {
      {"a first error", 0, {}, {R::line}, {bad_window_get_property}},
      {"the same kind again",
       0,
       {bad_window_get_property},
       {R::nothing, R::nothing},
       {bad_window_get_property, bad_window_get_property}},
      {"the same error for another request",
       0,
       {bad_window_get_property},
       {R::line},
       {bad_window_change_property}},
      {"an extension's request with another minor code",
       0,
       {bad_value_extension},
       {R::line},
       {bad_value_extension_other_minor}},
      {"the last kind that fits",
       full - 1,
       {},
       {R::line, R::nothing},
       {bad_window_get_property, bad_window_get_property}},
      {"a new kind once the table is full", full, {}, {R::last_line}, {bad_window_get_property}},
      {"after the last line, new kinds",
       full,
       {bad_window_get_property},
       {R::nothing, R::nothing},
       {bad_window_change_property, bad_value_extension}},
      {"after the last line, the kind it was written for",
       full,
       {bad_window_get_property},
       {R::nothing},
       {bad_window_get_property}},
      {"after the last line, a kind written before",
       full,
       {bad_window_get_property},
       {R::nothing},
       {distinct_kinds(1)[0]}},
      {"a kind written before, with the table full",
       full,
       {},
       {R::nothing, R::last_line},
       {distinct_kinds(1)[0], bad_window_get_property}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The loop below indexes both lists by the same number, so a case with unequal lists has to
    // stop here.
    ASSERT_EQ(c.after.size(), c.next.size());
    // A fresh table for each case, so nothing noted in one case counts in the next.
    X11ReportedKinds reported;
    for (const X11ErrorKind& kind : distinct_kinds(c.kinds_before)) {
      // Filling all the places gives ordinary lines up to the very last, so the last line comes on
      // top of the table's capacity.
      ASSERT_EQ(name(reported.note(kind)), name(R::line));
    }
    // Results are not checked here; these errors just bring the table to the state the case
    // describes.
    for (const X11ErrorKind& kind : c.earlier)
      reported.note(kind);
    for (size_t i = 0; i < c.next.size(); ++i) {
      EXPECT_EQ(name(reported.note(c.next[i])), name(c.after[i])) << "error " << i;
    }
  }
}

}  // namespace
