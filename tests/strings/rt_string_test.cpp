// The string operations as statements use them: literals, assignment, concatenation,
// comparison, freeing and the cleanup after every statement.
#include "strings/rt_string.h"

#include <gtest/gtest.h>

#include "frame/conventional_memory.h"
#include "tests/strings/string_test_support.h"

namespace {

using RtStringTest = StringsTest;

// The block is filled from both ends: text bytes go upward from offset 256 while four-byte entries
// go downward from 65524. block_top and block_stack mark the two edges, and the space between them
// is free.
TEST_F(RtStringTest, StartsWithTheTwoPermanentDataBlockStrings) {
  const StringSystem& s = sys();
  // Numbering starts at 1 because index 0 stands for a string that is not a temporary.
  EXPECT_EQ(temp_next(), 1u);
  EXPECT_EQ(s.heap_top, 0u);
  EXPECT_EQ(s.heap_size, 1048576u);
  EXPECT_EQ(s.heap_list_next, 0u);

  rt_string* empty = empty_string();
  rt_string* space = one_space_string();
  EXPECT_EQ(empty->length, 0);
  EXPECT_EQ(text_of(space), " ");
  EXPECT_TRUE(empty->in_block && space->in_block);
  EXPECT_FALSE(empty->is_temp || space->is_temp);
  // Bytes start above the 256 reserved ones; entries grow down below the zero cell.
  EXPECT_EQ(block_offset(empty), 256u);
  // The empty string takes no bytes, so the space starts at the same offset. One byte later
  // block_top is 256 + 0 + 1 = 257.
  EXPECT_EQ(block_offset(space), 256u);
  EXPECT_EQ(s.block_top, 257u);
  EXPECT_EQ(empty->block_entry_offset, 65524u);
  // An entry is two 16-bit numbers, length and then offset, so the second one lies four bytes
  // below the first.
  EXPECT_EQ(space->block_entry_offset, 65520u);
  EXPECT_EQ(s.block_stack, 65520u);
  EXPECT_EQ(entry_at(65524), (std::pair<uint16_t, uint16_t>(0, 256)));
  EXPECT_EQ(entry_at(65520), (std::pair<uint16_t, uint16_t>(1, 256)));
  for (uint32_t offset = 65528; offset < 65536; ++offset)
    EXPECT_EQ(s.block[offset], 0) << offset;
  // The data block is low memory at 0x500.
  EXPECT_EQ(s.block, conventional_memory + 0x500);
  EXPECT_TRUE(stores_consistent());
}

// The block covers 0x10000 bytes from 0x500, so 0x4FF is the last byte before it and 0x10500 the
// first one after. 0x700 lies inside, at block offset 512, clear of the two permanent strings.
TEST_F(RtStringTest, ResetClearsOnlyTheDataBlockOfLowMemory) {
  conventional_memory[0x4FF] = 0xAB;
  conventional_memory[0x10500] = 0xCD;
  conventional_memory[0x700] = 0xEF;
  reset_string_system();
  EXPECT_EQ(conventional_memory[0x4FF], 0xAB);
  EXPECT_EQ(conventional_memory[0x10500], 0xCD);
  EXPECT_EQ(conventional_memory[0x700], 0);
  // This memory outlives the test and the reset does not reach these two bytes, so they are put
  // back by hand for the tests that follow.
  conventional_memory[0x4FF] = 0;
  conventional_memory[0x10500] = 0;
}

TEST_F(RtStringTest, NewHeapStringsLeave32SpareBytesEach) {
  rt_string* a = string_new(10, false);
  rt_string* b = string_new(0, true);
  EXPECT_EQ(heap_offset(a), 0u);
  // The first string takes 10 bytes and 32 spare ones, so the second starts at 42. That one has no
  // bytes but still gets its spare room: 42 + 0 + 32 = 74.
  EXPECT_EQ(heap_offset(b), 42u);
  EXPECT_EQ(sys().heap_top, 74u);
  // The heap list counts from 0, unlike the temp list, so 0 is a real slot here.
  EXPECT_EQ(a->list_index, 0u);
  EXPECT_EQ(b->list_index, 1u);
  EXPECT_FALSE(a->is_temp);
  EXPECT_TRUE(b->is_temp);
  EXPECT_EQ(b->temp_index, 1u);
  EXPECT_EQ(temp_next(), 2u);
  EXPECT_TRUE(stores_consistent());
}

TEST_F(RtStringTest, LiteralsAreReadOnlyTemporaryViews) {
  // The views point at these bytes instead of copying them, so the array has to outlive the
  // descriptors.
  static const char hello[] = "Hello";
  struct Case {
    const char* name;
    rt_string* s;
    int32_t length;
  };
  // All rows are built before the first check, so five temporaries are live at once. A null
  // pointer or a negative length gives an empty string, not an error.
  const Case cases[] = {
      {"text", string_new_text(hello), 5},
      {"null text", string_new_text(nullptr), 0},
      {"length", string_new_text_len(hello, 3), 3},
      {"negative length", string_new_text_len(hello, -4), 0},
      {"null with length", string_new_text_len(nullptr, 4), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.s->length, c.length) << c.name;
    EXPECT_TRUE(c.s->is_readonly && c.s->is_temp) << c.name;
    // The index in the descriptor and the slot in the list must name each other, since freeing a
    // temporary goes through its slot.
    EXPECT_EQ(sys().temp_list[c.s->temp_index], c.s) << c.name;
  }
  // Not copied: the view is the literal itself.
  EXPECT_EQ(cases[0].s->bytes, reinterpret_cast<const uint8_t*>(hello));
  // A view owns no bytes, so it takes no place in the heap list.
  EXPECT_EQ(sys().heap_list_next, 0u);
}

TEST_F(RtStringTest, EqualityIsByteByByte) {
  struct Case {
    const char* a;
    const char* b;
    // Truth is -1 and falsehood 0, so the opposite comparison must give exactly the other of the
    // two.
    int32_t equal;
  };
  // The rows differ in case, in a trailing space and in the last byte alone, so a comparison that
  // folds case, trims or stops early fails.
  const Case cases[] = {
      {"Hi", "hi", 0},    {"", "", -1}, {"Add", "Add", -1},
      {"Add", "Add ", 0}, {"", "x", 0}, {"Terminate", "Terminatf", 0},
  };
  for (const Case& c : cases) {
    rt_string* a = string_new_text(c.a);
    rt_string* b = variable(c.b);
    EXPECT_EQ(string_equal(a, b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(string_not_equal(a, b), c.equal == 0 ? -1 : 0) << c.a << " vs " << c.b;
    // Neither frees its temporary operand: that is the statement's cleanup.
    EXPECT_EQ(sys().temp_list[a->temp_index], a);
  }
}

TEST_F(RtStringTest, DifferentLengthsAreUnequalWithoutReadingBytes) {
  rt_string a{};
  rt_string b{};
  a.length = 3;  // no bytes behind either: reading them would be caught
  b.length = 2;
  EXPECT_EQ(string_equal(&a, &b), 0);
  EXPECT_EQ(string_not_equal(&a, &b), -1);
}

TEST_F(RtStringTest, AssigningATemporaryTakesItsBytesOver) {
  rt_string* v = variable("old value");
  // Read after the variable is made, so the cleanup covers just what the statement below leaves
  // behind.
  const uint32_t mark = temp_next();
  rt_string* t = string_add(string_new_text("hello"), string_new_text(" world"));
  uint8_t* bytes = t->bytes;
  // These indexes are saved now because string_set releases t and moves v to another slot;
  // afterwards neither descriptor tells where it was.
  const uint32_t t_slot = t->temp_index;
  const uint32_t t_list_index = t->list_index;
  const uint32_t v_old_slot = v->list_index;

  EXPECT_EQ(string_set(v, t), v);
  EXPECT_EQ(v->bytes, bytes);  // not copied
  EXPECT_EQ(text_of(v), "hello world");
  // v moves into the heap slot of the bytes it received, since the list follows the order of the
  // bytes. Its former slot and t's temp slot are left vacated, so a later cleanup skips them and
  // cannot free the bytes v now owns.
  EXPECT_EQ(v->list_index, t_list_index);
  EXPECT_EQ(sys().heap_list[t_list_index], v);
  EXPECT_EQ(sys().heap_list[v_old_slot], vacated_slot());
  EXPECT_EQ(sys().temp_list[t_slot], vacated_slot());
  EXPECT_EQ(sys().release_stack[sys().release_count - 1], t);
  EXPECT_FALSE(v->is_temp);

  EXPECT_EQ(string_cleanup(mark, 0), 0);
  EXPECT_EQ(temp_next(), mark);
  EXPECT_EQ(text_of(v), "hello world");
  EXPECT_TRUE(stores_consistent());

  // The released descriptor comes back all zero.
  rt_string* d = take_descriptor();
  // The release stack hands back its newest entry. The cleanup found nothing left to free, so t is
  // still on top.
  EXPECT_EQ(d, t);
  EXPECT_EQ(d->bytes, nullptr);
  EXPECT_EQ(d->length, 0);
  EXPECT_EQ(d->in_block, 0);
  EXPECT_EQ(d->block_entry, nullptr);
  EXPECT_EQ(d->block_entry_offset, 0);
  EXPECT_EQ(d->list_index, 0u);
  EXPECT_EQ(d->is_temp, 0);
  EXPECT_EQ(d->temp_index, 0u);
  EXPECT_EQ(d->is_fixed, 0);
  EXPECT_EQ(d->is_readonly, 0);
  EXPECT_EQ(d->record_link, nullptr);
}

// No cleanup is called here: the take-over itself lowers temp_next from 2 to 1, because the
// vacated slot was the last one.
TEST_F(RtStringTest, TakeOverOfTheNewestTemporaryGivesItsSlotBack) {
  rt_string* v = string_new(0, false);
  rt_string* t = string_new(4, true);
  EXPECT_EQ(temp_next(), 2u);
  string_set(v, t);
  EXPECT_EQ(temp_next(), 1u);
}

TEST_F(RtStringTest, AssigningToItselfChangesNothing) {
  rt_string* v = variable("same");
  // A variable assigned to itself has to be caught before its old bytes are dropped.
  EXPECT_EQ(string_set(v, v), v);
  EXPECT_EQ(text_of(v), "same");
  rt_string* t = string_new(3, true);
  std::memcpy(t->bytes, "tmp", 3);
  // This would otherwise qualify for a take-over, which releases the source, here the very
  // descriptor being filled.
  EXPECT_EQ(string_set(t, t), t);
  EXPECT_EQ(sys().temp_list[t->temp_index], t);  // still a live temporary
  EXPECT_TRUE(stores_consistent());
}

TEST_F(RtStringTest, ShorterValuesAreCopiedWhereTheTargetStands) {
  rt_string* v = variable("a longer value");
  // A neighbour right behind v, so that a write past v's bytes would show in its text.
  rt_string* w = variable("next");
  uint8_t* bytes = v->bytes;
  // A literal's bytes cannot be taken over, so they are copied and the temporary is freed by the
  // assignment.
  string_set(v, string_new_text("short"));
  EXPECT_EQ(v->bytes, bytes);
  EXPECT_EQ(text_of(v), "short");
  EXPECT_EQ(text_of(w), "next");
  EXPECT_EQ(temp_next(), 1u);  // the literal was freed
  EXPECT_TRUE(stores_consistent());
}

TEST_F(RtStringTest, TheNewestHeapStringLengthensInPlace) {
  // Nothing lies above v, so its end can move freely. heap_top starts at 32 from the spare bytes,
  // drops to 10 and then rises to 100, with v still at offset 0.
  rt_string* v = string_new(0, false);
  string_set(v, string_new_text("0123456789"));
  EXPECT_EQ(heap_offset(v), 0u);
  EXPECT_EQ(sys().heap_top, 10u);  // no spare bytes after a lengthening
  const std::string long_text(100, 'x');
  string_set(v, string_new_text(long_text.c_str()));
  EXPECT_EQ(heap_offset(v), 0u);
  EXPECT_EQ(text_of(v), long_text);
  EXPECT_EQ(sys().heap_top, 100u);
  EXPECT_TRUE(stores_consistent());
}

TEST_F(RtStringTest, LengtheningUsesTheSpareBytesBeforeTheNextString) {
  rt_string* v = string_new(3, false);  // 3 bytes + 32 spare; the next string starts at 35
  std::memcpy(v->bytes, "abc", 3);
  rt_string* w = variable("w");
  ASSERT_EQ(heap_offset(w), 35u);

  string_set(v, string_new_text("0123456789012345678901234567890123"));  // 34 bytes: fits
  EXPECT_EQ(heap_offset(v), 0u);
  EXPECT_EQ(text_of(w), "w");

  // 35 bytes fill offsets 0 to 34 and end right before w. One more would overwrite w's first byte,
  // so the next assignment has to find a new place.
  string_set(v, string_new_text("01234567890123456789012345678901234"));  // 35: still fits
  EXPECT_EQ(heap_offset(v), 0u);

  // Saved because the move gives v a new slot at the end of the list, behind w, to keep the list
  // in the order of the bytes.
  const uint32_t old_slot = v->list_index;
  string_set(v, string_new_text("012345678901234567890123456789012345"));  // 36: moves
  EXPECT_GT(heap_offset(v), heap_offset(w));
  EXPECT_EQ(text_of(v), "012345678901234567890123456789012345");
  EXPECT_EQ(sys().heap_list[old_slot], vacated_slot());
  EXPECT_EQ(v->list_index, w->list_index + 1);
  EXPECT_EQ(sys().heap_top, heap_offset(v) + 36);
  EXPECT_EQ(text_of(w), "w");
  EXPECT_TRUE(stores_consistent());
}

TEST_F(RtStringTest, LengtheningOverAVacatedTailDropsItAndGrowsInPlace) {
  // A temporary made before its variable: the take-over leaves the variable's own newer
  // slot vacated at the end of the list.
  rt_string* t = string_new(3, true);
  std::memcpy(t->bytes, "abc", 3);
  rt_string* v = string_new(0, false);
  string_set(v, t);
  // t was made first and held slot 0, which v now owns. Slot 1, v's former one, is vacated but
  // still counted, so v does not look like the newest string until that slot is dropped.
  ASSERT_EQ(v->list_index, 0u);
  ASSERT_EQ(sys().heap_list_next, 2u);

  const std::string long_text(300, 'v');
  string_set(v, string_new_text(long_text.c_str()));
  EXPECT_EQ(heap_offset(v), 0u);
  EXPECT_EQ(text_of(v), long_text);
  EXPECT_EQ(sys().heap_list_next, 1u);
  EXPECT_EQ(sys().heap_top, 300u);
  EXPECT_TRUE(stores_consistent());
}

TEST_F(RtStringTest, FixedLengthTargetsKeepTheirLength) {
  struct Case {
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"ab", "ab   "},
      {"abcde", "abcde"},
      {"abcdefgh", "abcde"},
      {"", "     "},
  };
  for (const Case& c : cases) {
    // Five characters and a NUL. The NUL must survive the assignment: EXPECT_STREQ relies on it,
    // and a sixth byte written would destroy it.
    char storage[6] = "#####";
    // A fixed string is built by hand over bytes on the stack, so it has no slot in the heap list.
    // Short values are padded with spaces and long ones cut to five bytes.
    rt_string* fixed = take_descriptor();
    fixed->bytes = reinterpret_cast<uint8_t*>(storage);
    fixed->length = 5;
    fixed->is_fixed = 1;
    string_set(fixed, string_new_text(c.value));
    EXPECT_EQ(fixed->length, 5) << c.value;
    EXPECT_STREQ(storage, c.expected) << c.value;
    // The descriptor goes back before storage leaves scope, so none is left pointing at dead
    // bytes.
    string_free(fixed);
  }
  EXPECT_EQ(temp_next(), 1u);
  EXPECT_TRUE(stores_consistent());
}

TEST_F(RtStringTest, AssigningToALiteralIsAnIllegalFunctionCall) {
  static const char literal[] = "constant";
  rt_string* target = string_new_text(literal);
  // The value is a writable temporary, which would normally be taken over. The refusal has to come
  // before that path as well as before a copy, and it shows as error code 5.
  rt_string* value = string_new(3, true);
  std::memcpy(value->bytes, "new", 3);
  string_set(target, value);
  EXPECT_STREQ(literal, "constant");
  EXPECT_EQ(flags().error_code, 5);
  EXPECT_TRUE(stores_consistent());
}

TEST_F(RtStringTest, AddingJoinsAndFreesTemporaryOperands) {
  rt_string* v = variable("Pilo");
  const uint32_t mark = temp_next();
  // The inner result is itself a temporary operand of the outer call, so it is freed together with
  // both literals. v is a variable and must come through unchanged.
  rt_string* sum = string_add(string_add(string_new_text("<"), v), string_new_text("-Bot>"));
  EXPECT_EQ(text_of(sum), "<Pilo-Bot>");
  EXPECT_TRUE(sum->is_temp);
  EXPECT_EQ(text_of(v), "Pilo");
  // Only the result is still listed.
  uint32_t live = 0;
  // Vacated slots stay in the list until the cleanup, so they are left out and the live entries
  // counted.
  for (uint32_t slot = mark; slot < temp_next(); ++slot)
    live += sys().temp_list[slot] != vacated_slot();
  EXPECT_EQ(live, 1u);
  string_cleanup(mark, 0);
  EXPECT_EQ(temp_next(), mark);
  EXPECT_TRUE(stores_consistent());
}

TEST_F(RtStringTest, AddingAnEmptyOperandReturnsTheOtherItself) {
  rt_string* v = variable("name");
  rt_string* empty_temp = string_new_text("");
  // No new string is made when one side is empty. The caller may get back a variable and not a
  // temporary, so the result must not be freed blindly.
  EXPECT_EQ(string_add(v, empty_temp), v);
  EXPECT_EQ(string_add(empty_temp, v), v);
  // The empty temporary waits for the statement's cleanup.
  EXPECT_EQ(sys().temp_list[empty_temp->temp_index], empty_temp);
  // With both sides empty the left one comes back, here the permanent empty string.
  EXPECT_EQ(string_add(empty_string(), empty_temp), empty_string());
  string_cleanup(1, 0);
  EXPECT_EQ(temp_next(), 1u);
}

TEST_F(RtStringTest, AddingATemporaryToItselfFreesItOnce) {
  rt_string* t = string_new(2, true);
  std::memcpy(t->bytes, "ab", 2);
  // Releases are counted because a second free of t would put one descriptor on the stack twice,
  // and two later strings would then share it.
  const uint32_t released = sys().release_count;
  rt_string* sum = string_add(t, t);
  EXPECT_EQ(text_of(sum), "abab");
  EXPECT_EQ(sys().release_count, released + 1);
  string_cleanup(1, 0);
  // The second release is that of sum, freed by the cleanup.
  EXPECT_EQ(sys().release_count, released + 2);
  EXPECT_TRUE(stores_consistent());
}

TEST_F(RtStringTest, FreeingTheNewestHeapStringsTrimsHeapTop) {
  rt_string* a = variable("aaaa");
  rt_string* b = variable("bbbbbbbb");
  rt_string* c = variable("cc");
  string_free(b);  // middle: its slot is vacated, c keeps the top
  EXPECT_EQ(sys().heap_list[1], vacated_slot());
  EXPECT_EQ(sys().heap_list_next, 3u);
  string_free(c);  // newest: the vacated slot below goes too
  EXPECT_EQ(sys().heap_list_next, 1u);
  // a starts at 0 with 4 bytes and gets its 32 spare bytes counted again, so the top falls to 36,
  // where b used to start.
  EXPECT_EQ(sys().heap_top, heap_offset(a) + 4 + 32);
  string_free(a);
  EXPECT_EQ(sys().heap_list_next, 0u);
  EXPECT_EQ(sys().heap_top, 0u);
}

TEST_F(RtStringTest, TrimmedHeapTopNeverPassesTheHeapEnd) {
  // a with its spare bytes ends 40 below the heap's end, and b starts there. Its 30 bytes then
  // leave 10.
  rt_string* a = string_new(first_heap_size - 32 - 40, false);
  rt_string* b = string_new(0, false);
  // b is the newest: it lengthens in place to 10 bytes short of the heap's end.
  string_set(b, string_new_text(std::string(30, 'b').c_str()));
  ASSERT_EQ(sys().heap_top, first_heap_size - 10);
  // The top is worked out again from b: 40 below the end plus 30 bytes plus 32 spare would land 22
  // past the end, so it is held at the heap size.
  string_free(a);  // b is still the last string; its 32 spare bytes would pass the end
  EXPECT_EQ(sys().heap_top, first_heap_size);
  EXPECT_EQ(text_of(b), std::string(30, 'b'));
  EXPECT_TRUE(stores_consistent());
}

TEST_F(RtStringTest, CleanupFreesEverythingFromTheMarkUp) {
  rt_string* before = string_new_text("before");
  const uint32_t mark = temp_next();
  // One temporary of each kind, heap, literal view and data block, since the cleanup has to give
  // each back to its own store. None is kept in a variable: the temp list alone must find them.
  string_new(5, true);
  string_new_text("literal");
  string_new_in_block(3, true);
  EXPECT_EQ(string_cleanup(mark, -1), -1);
  EXPECT_EQ(temp_next(), mark);
  EXPECT_EQ(sys().temp_list[before->temp_index], before);
  EXPECT_EQ(sys().heap_list_next, 0u);
  EXPECT_EQ(sys().heap_top, 0u);
  // The two permanent strings keep their places in the block list.
  EXPECT_EQ(sys().block_list_next, 2u);
  EXPECT_TRUE(stores_consistent());
}

TEST_F(RtStringTest, CleanupAtTheCurrentMarkFreesNothing) {
  string_new_text("kept");
  const uint32_t released = sys().release_count;
  // The mark equals temp_next, so the range to free is empty and the string below it stays.
  EXPECT_EQ(string_cleanup(temp_next(), 42), 42);
  EXPECT_EQ(temp_next(), 2u);
  EXPECT_EQ(sys().release_count, released);
}

TEST_F(RtStringTest, CleanupToZeroKeepsSlotZeroOutOfUse) {
  string_new_text("a");
  string_new_text("b");
  // A mark of 0 is treated as 1. If temp_next fell to 0, the next temporary would get index 0 and
  // pass for a string that is not listed.
  EXPECT_EQ(string_cleanup(0, 7), 7);
  EXPECT_EQ(temp_next(), 1u);
  EXPECT_EQ(sys().temp_list[0], nullptr);
  rt_string* next = string_new_text("c");
  EXPECT_EQ(next->temp_index, 1u);
}

TEST_F(RtStringTest, CleanupLeavesTheListAtItsMarkEvenOverOlderVacatedSlots) {
  // Two temporaries of an earlier statement are taken over out of order, leaving slot 1
  // vacated below temp_next.
  rt_string* v1 = string_new(0, false);
  rt_string* v2 = string_new(0, false);
  rt_string* a = string_new(1, true);
  rt_string* b = string_new(1, true);
  string_set(v1, a);  // slot 1 vacated, not the newest
  string_set(v2, b);  // slot 2 vacated and given back: temp_next 2
  ASSERT_EQ(temp_next(), 2u);
  const uint32_t mark = temp_next();

  string_new_text("statement's own");
  string_cleanup(mark, 0);
  // If the cleanup also trimmed the vacated slot 1, temp_next would be 1. The next temporary would
  // then sit below the mark of 2, and a cleanup from 2 would miss it.
  EXPECT_EQ(temp_next(), mark);
  // So the next statement's temporary lands at the mark and its cleanup finds it.
  rt_string* t = string_new_text("next statement");
  EXPECT_EQ(t->temp_index, mark);
  const uint32_t released = sys().release_count;
  string_cleanup(mark, 0);
  EXPECT_EQ(sys().release_count, released + 1);
}

TEST_F(RtStringTest, FreeingNullIsHarmless) {
  // The consistency check afterwards shows that nothing was put on the lists for a null pointer.
  string_free(nullptr);
  EXPECT_TRUE(stores_consistent());
}

}  // namespace
