// The stores under the strings: packing and growth of the heap and the lists, the data
// block with its entries, variable storage, and every store running out of memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "strings/rt_string.h"
#include "tests/strings/string_test_support.h"

namespace {

using StringStoresTest = StringsTest;

// A permanent heap string of `size` bytes, each the letter of its number.
rt_string* filled(uint32_t size, uint32_t number) {
  // Made with the temporary flag off, so a later string_cleanup leaves it alone and only
  // string_free releases it.
  rt_string* s = string_new(size, false);
  std::memset(s->bytes, 'a' + number % 26, size);
  return s;
}

// Must use the same formula as filled(). Neighbouring numbers get different letters, so bytes that
// slid by one string show up; number 1015 gives 1015 % 26 = 1, a 'b'.
std::string expected_fill(uint32_t size, uint32_t number) {
  return std::string(size, static_cast<char>('a' + number % 26));
}

// Fills the heap with 1000-byte strings up to its end: 1016 of them take 1,048,512 bytes.
class FullHeapTest : public StringsTest {
 protected:
  // The base SetUp has to come first, because it resets the string system the loop then fills.
  // Each string takes its 1000 bytes plus 32 spare ones, 1032 in all, which leaves no room for
  // another.
  void SetUp() override {
    StringsTest::SetUp();
    for (uint32_t i = 0; i < 1016; ++i)
      strings.push_back(filled(1000, i));
  }
  ::testing::AssertionResult values_intact() {
    // A null entry means "do not check": a test that frees a string or gives it another value must
    // null its entry, or this would read a released descriptor or report an intended change.
    for (uint32_t i = 0; i < strings.size(); ++i) {
      if (strings[i] != nullptr && text_of(strings[i]) != expected_fill(1000, i))
        return ::testing::AssertionFailure() << "string " << i << " changed";
    }
    return ::testing::AssertionSuccess();
  }
  std::vector<rt_string*> strings;
};

TEST_F(StringStoresTest, PackingLeavesStringsWithin32BytesOfTheirPlace) {
  // Ten bytes plus 32 spare put the strings 42 bytes apart. Each gap to the end of the string
  // before is exactly 32 bytes, the largest gap packing still tolerates, so nothing moves.
  for (uint32_t i = 0; i < 10; ++i)
    filled(10, i);
  heap_compact(0);
  for (uint32_t slot = 0; slot < 10; ++slot)
    EXPECT_EQ(heap_offset(sys().heap_list[slot]), slot * 42) << slot;
  EXPECT_EQ(sys().heap_top, 9 * 42 + 10u);  // the last one loses its spare bytes
}

TEST_F(StringStoresTest, PackingMovesStringsDownInListOrder) {
  std::vector<rt_string*> strings;
  for (uint32_t i = 0; i < 10; ++i)
    strings.push_back(filled(10, i));
  // Frees 1, 3, 5 and 7. Slot 9 stays live, so every vacated slot lies between live ones. String 2
  // now starts at 84 while string 0 ends at 10: a gap of 74 is over the limit, so it moves, and
  // each move widens the next gap.
  for (uint32_t i = 1; i < 9; i += 2)
    string_free(strings[i]);
  heap_compact(0);
  const uint32_t kept[] = {0, 2, 4, 6, 8, 9};
  uint32_t offset = 0;
  for (const uint32_t i : kept) {
    EXPECT_EQ(heap_offset(strings[i]), offset) << i;
    EXPECT_EQ(text_of(strings[i]), expected_fill(10, i)) << i;
    offset += 10;
  }
  EXPECT_EQ(sys().heap_top, offset);
  EXPECT_EQ(sys().heap_size, first_heap_size);
  // The vacated slots are dropped on the way, the order kept.
  EXPECT_EQ(sys().heap_list_next, 6u);
  for (uint32_t n = 0; n < 6; ++n)
    EXPECT_EQ(sys().heap_list[n], strings[kept[n]]) << n;
  EXPECT_TRUE(stores_consistent());
}

TEST_F(FullHeapTest, ANewStringPacksTheHeapWhenThatMakesEnoughRoom) {
  // Freeing every second string leaves holes of 1032 bytes, none big enough for the 5000 asked for
  // below, though together they are plenty. Only packing can join them.
  for (uint32_t i = 0; i < strings.size(); i += 2) {
    string_free(strings[i]);
    strings[i] = nullptr;
  }
  rt_string* big = string_new(5000, false);
  EXPECT_EQ(sys().heap_size, first_heap_size);
  // The 508 surviving strings lie end to end without spare bytes after packing, and the new one
  // follows directly.
  EXPECT_EQ(heap_offset(big), 508 * 1000u);
  EXPECT_EQ(heap_offset(strings[1]), 0u);
  EXPECT_TRUE(values_intact());
  EXPECT_TRUE(stores_consistent());
}

TEST_F(FullHeapTest, ANewStringGrowsAFullHeapAndRebasesEveryString) {
  const uint8_t* old_heap = sys().heap;
  rt_string* big = string_new(5000, true);
  // The new size is twice the old one plus the request with its 32 spare bytes. Packing cannot
  // help here: all gaps are exactly 32 bytes and stay.
  EXPECT_EQ(sys().heap_size, 2 * first_heap_size + 5032);
  std::memset(big->bytes, 'Z', 5000);
  for (const rt_string* s : strings) {
    // A descriptor holds an absolute address, so after the heap is reallocated each one has to
    // point into the new memory, wherever that is.
    ASSERT_GE(s->bytes, sys().heap);
    ASSERT_LT(s->bytes, sys().heap + sys().heap_size);
  }
  // Only a note, never a failure: a reallocation may also grow the heap where it stands, and both
  // outcomes are valid.
  if (sys().heap != old_heap) SUCCEED() << "the heap moved";
  EXPECT_TRUE(values_intact());
  EXPECT_EQ(text_of(big), std::string(5000, 'Z'));
  EXPECT_TRUE(stores_consistent());
}

TEST_F(FullHeapTest, LengtheningWithoutRoomRelocatesAfterPacking) {
  // This hole gives packing something to gain. The strings above it then have gaps over 32 bytes
  // and close up, which also wins back their spare bytes, enough for 3000 without growing.
  string_free(strings[500]);
  strings[500] = nullptr;
  rt_string* v = strings[10];
  const std::string long_text(3000, 'L');
  string_set(v, string_new_text(long_text.c_str()));
  strings[10] = nullptr;
  EXPECT_EQ(text_of(v), long_text);
  // The list is kept in address order, so a string relocated to the top of the heap must also move
  // to the last slot; keeping its old slot would break the order packing relies on.
  EXPECT_EQ(v->list_index, sys().heap_list_next - 1);
  EXPECT_TRUE(values_intact());
  EXPECT_TRUE(stores_consistent());
}

TEST_F(FullHeapTest, ConcatenationReadsItsOperandsAfterTheHeapMoved) {
  // The sum needs 2000 bytes and the heap is full, so it grows while both operands are in use.
  // Byte addresses fetched before that would be stale; the operands are the first and last string,
  // to cover both ends.
  rt_string* sum = string_add(strings[0], strings[1015]);
  EXPECT_EQ(text_of(sum), expected_fill(1000, 0) + expected_fill(1000, 1015));
  EXPECT_GT(sys().heap_size, first_heap_size);
  EXPECT_TRUE(values_intact());
}

TEST_F(StringStoresTest, AFullHeapListDoublesWhenMostSlotsAreLive) {
  // Slots 0 to 65535 hold 65,536 strings; one more forces growth. heap_list_last is the highest
  // index, not a count, so doubling it gives 131,070.
  for (uint32_t i = 0; i < 65537; ++i)
    string_new(0, false);
  EXPECT_EQ(sys().heap_list_last, 131070u);
  EXPECT_EQ(sys().heap_list_next, 65537u);
  EXPECT_TRUE(stores_consistent());
}

TEST_F(StringStoresTest, AFullHeapListIsPackedInOrderWhenMostSlotsAreVacated) {
  std::vector<rt_string*> strings;
  for (uint32_t i = 0; i < 65536; ++i)
    strings.push_back(filled(1, i));
  for (uint32_t i = 0; i < 65536; ++i) {
    // Keeps 3, 7, 11 and so on, a quarter of the slots. The last one, 65535, is among them, so the
    // list still counts as full and the next string has to make room.
    if (i % 4 != 3) string_free(strings[i]);
  }
  ASSERT_EQ(sys().heap_list_next, 65536u);
  rt_string* newest = filled(1, 7);
  EXPECT_EQ(sys().heap_list_last, 65535u);
  EXPECT_EQ(sys().heap_list_next, 16385u);
  EXPECT_EQ(newest->list_index, 16384u);
  for (uint32_t n = 0; n < 16384; ++n) {
    const rt_string* s = sys().heap_list[n];
    // Survivor n was made as number 4n + 3: slot 2 must now hold string 11. The descriptor's own
    // index has to follow the move, or a later free would vacate another string's slot.
    ASSERT_EQ(s, strings[4 * n + 3]) << n;
    ASSERT_EQ(s->list_index, n);
  }
  EXPECT_TRUE(stores_consistent());
}

TEST_F(StringStoresTest, TempListGrowsWithoutMovingSlots) {
  std::vector<rt_string*> temps;
  // Temporaries start at slot 1, as slot 0 stays unused, so the last of these 65,536 lands in slot
  // 65536, one past the first list's highest index.
  for (uint32_t i = 0; i < 65536; ++i)
    temps.push_back(string_new_text("t"));
  EXPECT_EQ(sys().temp_last, 131070u);
  EXPECT_EQ(temps.back()->temp_index, 65536u);
  // The slots added by growth must be null up to the end, not leftover memory.
  EXPECT_EQ(sys().temp_list[65537], nullptr);
  EXPECT_TRUE(stores_consistent());
  string_cleanup(1, 0);
  EXPECT_EQ(temp_next(), 1u);
}

TEST_F(StringStoresTest, ReleaseStackDoublesAndHandsTheLastReleasedBackFirst) {
  std::vector<rt_string*> temps;
  for (uint32_t i = 0; i < 65537; ++i)
    temps.push_back(string_new_text("t"));  // reaches into a second descriptor block
  string_cleanup(1, 0);
  // release_capacity is a count, unlike the lists' highest indexes, so 65,536 doubles to 131,072.
  EXPECT_EQ(sys().release_capacity, 131072u);
  EXPECT_EQ(sys().release_count, 65537u);
  // Cleanup frees from the top down, so the oldest temporary was released last.
  EXPECT_EQ(take_descriptor(), temps.front());
  EXPECT_EQ(take_descriptor(), temps[1]);
}

TEST_F(StringStoresTest, PermanentDataBlockStringsKeepTheirEntryCurrent) {
  rt_string* a = string_new_in_block(3, false);
  std::memcpy(a->bytes, "abc", 3);
  EXPECT_EQ(block_offset(a), 257u);
  // Strings grow upward from 257 while entries are laid downward from 65,520, four bytes each: the
  // first is at 65,516.
  EXPECT_EQ(a->block_entry_offset, 65516u);
  EXPECT_EQ(entry_at(65516), (std::pair<uint16_t, uint16_t>(3, 257)));

  string_set(a, string_new_text("abcdef"));  // newest: lengthens in place
  EXPECT_EQ(block_offset(a), 257u);
  EXPECT_EQ(sys().block_top, 263u);
  EXPECT_EQ(entry_at(65516), (std::pair<uint16_t, uint16_t>(6, 257)));

  rt_string* b = string_new_in_block(2, false);
  // The string b occupies 263 and 264, so a cannot grow in place and goes to 265. Its entry stays
  // at 65,516 and only the contents change, so whoever holds the entry's offset still finds the
  // string.
  string_set(a, string_new_text("abcdefgh"));  // b follows: relocates
  EXPECT_EQ(block_offset(a), 265u);
  EXPECT_EQ(entry_at(65516), (std::pair<uint16_t, uint16_t>(8, 265)));
  EXPECT_EQ(sys().block_list[a->list_index], a);
  EXPECT_EQ(b->list_index + 1, a->list_index);

  string_set(a, string_new_text("x"));  // shorter: in place, entry rewritten
  EXPECT_EQ(entry_at(65516), (std::pair<uint16_t, uint16_t>(1, 265)));
  EXPECT_TRUE(stores_consistent());
}

TEST_F(StringStoresTest, ADataBlockTemporaryIsTakenOverByADataBlockVariable) {
  rt_string* v = string_new_in_block(0, false);
  rt_string* t = string_new_in_block(4, true);
  std::memcpy(t->bytes, "temp", 4);
  uint8_t* bytes = t->bytes;
  string_set(v, t);
  // The same address proves that the bytes were taken over and not copied. The entry must then
  // describe the temporary's place, and string_set itself gives back the temp slot, without a
  // cleanup.
  EXPECT_EQ(v->bytes, bytes);
  EXPECT_EQ(text_of(v), "temp");
  EXPECT_EQ(entry_at(v->block_entry_offset),
            (std::pair<uint16_t, uint16_t>(4, static_cast<uint16_t>(block_offset(v)))));
  EXPECT_EQ(temp_next(), 1u);
  EXPECT_TRUE(stores_consistent());
}

TEST_F(StringStoresTest, AHeapVariableCopiesADataBlockTemporary) {
  rt_string* v = variable("");
  rt_string* t = string_new_in_block(5, true);
  std::memcpy(t->bytes, "block", 5);
  string_set(v, t);
  EXPECT_FALSE(v->in_block);
  EXPECT_EQ(text_of(v), "block");
  EXPECT_EQ(sys().block_list_next, 2u);  // the temporary's slot was the last: given back
  EXPECT_TRUE(stores_consistent());
}

TEST_F(StringStoresTest, DataBlockPackingRewritesEveryEntry) {
  rt_string* a = string_new_in_block(100, false);
  rt_string* b = string_new_in_block(200, false);
  rt_string* c = string_new_in_block(50, false);
  std::memset(c->bytes, 'c', 50);
  string_free(b);
  // Before this, c starts at 557, after the 100 and 200 bytes of a and b. Unlike the heap, the
  // block keeps no spare bytes, so c lands right behind a at 357 and its entry must say so.
  block_compact(0);
  EXPECT_EQ(block_offset(a), 257u);
  EXPECT_EQ(block_offset(c), 357u);
  EXPECT_EQ(text_of(c), std::string(50, 'c'));
  EXPECT_EQ(entry_at(c->block_entry_offset), (std::pair<uint16_t, uint16_t>(50, 357)));
  EXPECT_EQ(sys().block_top, 407u);
  EXPECT_TRUE(stores_consistent());
}

TEST_F(StringStoresTest, ANewDataBlockStringPacksTheBlockWhenItIsFull) {
  rt_string* big = string_new_in_block(40000, false);
  rt_string* kept = string_new_in_block(20000, false);
  std::memset(kept->bytes, 'k', 20000);
  // The first two strings end at 60,257, so 30,000 more would pass 65,520. With the first one
  // gone, packing brings the end down to 20,257 and the new string fits.
  string_free(big);
  rt_string* fresh = string_new_in_block(30000, false);
  EXPECT_EQ(block_offset(kept), 257u);
  EXPECT_EQ(block_offset(fresh), 20257u);
  EXPECT_EQ(text_of(kept), std::string(20000, 'k'));
  EXPECT_TRUE(stores_consistent());
}

TEST_F(StringStoresTest, AnEntryMayEndRightAtTheStringBytes) {
  // 65,520 - 4 - 257 bytes leave exactly room for the entry.
  rt_string* s = string_new_in_block(65520 - 4 - 257, false);
  // The string ends at 65,516, just where its entry begins. Touching is allowed, overlapping is
  // not.
  EXPECT_EQ(sys().block_stack, sys().block_top);
  EXPECT_TRUE(stores_consistent());
  (void)s;
}

TEST_F(StringStoresTest, VariablesComeIn8ByteSteps) {
  // Sizes are rounded up to a multiple of 8: 4 and 1 both take 8 bytes, 0 takes none.
  auto* a = static_cast<uint8_t*>(var_alloc(4));
  auto* b = static_cast<uint8_t*>(var_alloc(1));
  auto* c = static_cast<uint8_t*>(var_alloc(0));
  auto* d = static_cast<uint8_t*>(var_alloc(16));
  EXPECT_EQ(b - a, 8);
  EXPECT_EQ(c - b, 8);
  EXPECT_EQ(d, c);  // nothing was handed out for 0 bytes
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
}

TEST_F(StringStoresTest, AVariableEndingExactlyAtTheBlockEndStartsANewBlock) {
  auto* first = static_cast<uint8_t*>(var_alloc(first_variable_block_size - 16));
  auto* fits = static_cast<uint8_t*>(var_alloc(8));  // ends 8 bytes short: fits
  EXPECT_EQ(fits - first, static_cast<ptrdiff_t>(first_variable_block_size - 16));
  // A block counts as full as soon as a variable would reach its last byte, so the 8 bytes left
  // stay unused. The new block is sized twice the old one plus the request.
  void* next = var_alloc(8);  // would end exactly at the end
  EXPECT_EQ(sys().variable_size, 2 * first_variable_block_size + 8);
  EXPECT_EQ(next, sys().variable_start);
  // Storage of the older block stays usable.
  std::memset(first, 1, first_variable_block_size - 16);
  std::memset(fits, 2, 8);
}

TEST_F(StringStoresTest, RestoringVariablesGoesBackToTheMarkOfTheCurrentBlock) {
  void* mark = var_alloc(8);
  var_alloc(64);
  var_restore(mark);
  EXPECT_EQ(var_alloc(8), mark);

  // The upper bound is inclusive: a mark at the very end belongs to the current block and leaves
  // it full.
  var_restore(sys().variable_start + sys().variable_size);  // the end itself is inside
  EXPECT_EQ(sys().variable_used, sys().variable_size);

  var_alloc(first_variable_block_size);  // a new block
  var_alloc(8);
  // A mark outside the current block cannot be turned into an offset within it, so the whole
  // current block is given back instead.
  var_restore(mark);  // from the older block: back to the start of the current one
  EXPECT_EQ(sys().variable_used, 0u);
}

// Every store running dry ends the program with its own "Out of memory" box.
struct FailureCase {
  const char* name;
  StringStore store;
  // Has to push the named store past its first size, so that it asks the allocator for more; the
  // other stores it happens to grow are served as usual.
  void (*action)();
  const char* title;
};

void many_heap_strings() {
  for (uint32_t i = 0; i < 65537; ++i)
    string_new(0, false);
}
void many_block_temporaries() {
  // Empty temporaries take neither bytes nor an entry, so the block's list runs out long before
  // the block itself.
  for (uint32_t i = 0; i < 65537; ++i)
    string_new_in_block(0, true);
}
void many_temporaries() {
  for (uint32_t i = 0; i < 65537; ++i)
    string_new_text("t");
}
void many_releases() {
  // The temporaries alone release nothing; the cleanup then pushes 65,537 descriptors onto a stack
  // with room for 65,536.
  many_temporaries();
  string_cleanup(1, 0);
}
void a_second_megabyte() {
  // The request equals the whole first heap, and with its spare bytes it cannot fit even when the
  // heap is empty.
  string_new(first_heap_size, true);
}
void a_big_variable() {
  var_alloc(first_variable_block_size);
}

// many_temporaries serves two rows: it outgrows both the descriptor block and the temp list, and
// failing_store decides which one gives out. The release stack and the descriptor block share one
// title.
const FailureCase failure_cases[] = {
    {"variable block", StringStore::variable_block, a_big_variable, "Critical Error #4"},
    {"release stack", StringStore::release_stack, many_releases, "Critical Error #8"},
    {"descriptor block", StringStore::descriptor_block, many_temporaries, "Critical Error #8"},
    {"block list", StringStore::block_list, many_block_temporaries, "Critical Error #9"},
    {"heap list", StringStore::heap_list, many_heap_strings, "Critical Error #10"},
    {"temp list", StringStore::temp_list, many_temporaries, "Critical Error #11"},
    {"heap", StringStore::heap, a_second_megabyte, "Critical Error #12"},
};

TEST_F(StringStoresTest, EveryStoreRunningDryEndsWithItsOwnBox) {
  for (const FailureCase& c : failure_cases) {
    SCOPED_TRACE(c.name);
    failing_store = c.store;
    // The failing allocator is installed inside the death-test statement, so it takes effect only
    // in the child process and the next row starts unaffected. The program ends with code 0 even
    // here, so the box text on stderr is what tells the stores apart.
    EXPECT_EXIT(
        {
          set_string_allocator(failing_allocator);
          c.action();
        },
        ::testing::ExitedWithCode(0), std::string("\\[") + c.title + "\\] Out of memory");
  }
}

TEST_F(StringStoresTest, StoresServeEveryoneElseWhileOneIsDry) {
  failing_store = StringStore::variable_block;
  set_string_allocator(failing_allocator);
  many_heap_strings();
  a_second_megabyte();
  EXPECT_GT(sys().heap_size, first_heap_size);
  EXPECT_TRUE(stores_consistent());
}

TEST_F(StringStoresTest, ALengthBeyond32BitsIsOutOfStringSpace) {
  // 0x80000000 is one more than INT32_MAX, the largest value the signed length can hold.
  EXPECT_EXIT(string_new(0x80000000u, false), ::testing::ExitedWithCode(0),
              "\\[Critical Error #12\\] Out of memory");
  // Two views whose lengths add up past the largest length; their bytes are never read.
  EXPECT_EXIT(
      {
        rt_string* a = string_new_text_len("a", 1);
        a->length = INT32_MAX;
        string_add(a, string_new_text("b"));
      },
      ::testing::ExitedWithCode(0), "\\[Critical Error #12\\] Out of memory");
}

TEST_F(StringStoresTest, AFullDataBlockEndsTheProgram) {
  // From 257 to 65,520 there are 65,263 bytes; this asks for one more. A temporary has no entry,
  // so the bytes alone decide.
  EXPECT_EXIT(string_new_in_block(65520 - 257 + 1, true), ::testing::ExitedWithCode(0),
              "\\[Critical Error #13\\] Out of memory");
  // Added to 257 in 32 bits, this length would wrap around to 256 and seem to fit.
  EXPECT_EXIT(string_new_in_block(0xFFFFFFFFu, false), ::testing::ExitedWithCode(0),
              "\\[Critical Error #13\\] Out of memory");
  // Lengthening fails too: the other string keeps 30,000 bytes, and 40,000 more exceed the block
  // however it is packed.
  EXPECT_EXIT(
      {
        rt_string* v = string_new_in_block(30000, false);
        string_new_in_block(30000, false);
        string_set(v, string_new_text(std::string(40000, 'x').c_str()));
      },
      ::testing::ExitedWithCode(0), "\\[Critical Error #13\\] Out of memory");
}

TEST_F(StringStoresTest, AnEntryReachingTheStringBytesEndsTheProgram) {
  // The 65,260 bytes alone would fit, ending at 65,517, but the entry has to start at 65,516 and
  // would overlap the last byte. That case has its own box, #14 instead of #13.
  EXPECT_EXIT(string_new_in_block(65520 - 257 - 3, false), ::testing::ExitedWithCode(0),
              "\\[Critical Error #14\\] Out of memory");
}

}  // namespace
