// The key buffer's two ends: the key path writes at the tail, read_key takes from the head.
#include "input/key_buffer.h"

#include <atomic>

#include "frame/conventional_memory.h"

namespace {

uint8_t& memory_byte(uint32_t address) {
  return conventional_memory[address];
}

uint8_t load_index(uint32_t address) {
  return std::atomic_ref<uint8_t>(memory_byte(address)).load(std::memory_order_acquire);
}

void publish_index(uint32_t address, uint8_t offset) {
  std::atomic_ref<uint8_t>(memory_byte(address)).store(offset, std::memory_order_release);
}

// Head and tail only ever hold even offsets 30-60. Anything else means the buffer has not
// been set up (conventional memory freshly zeroed) or was overwritten; using such a value
// would write outside the 16 slots, so the buffer then takes nothing and yields nothing
// until start-up or reset_keyboard sets it to 30 again.
bool is_slot_offset(uint8_t offset) {
  return offset >= key_buffer_first_slot && offset <= key_buffer_last_slot && offset % 2 == 0;
}

uint8_t next_slot(uint8_t offset) {
  return offset == key_buffer_last_slot ? key_buffer_first_slot : offset + 2;
}

}  // namespace

void empty_key_buffer() {
  publish_index(key_buffer_head_address, key_buffer_first_slot);
  publish_index(key_buffer_tail_address, key_buffer_first_slot);
}

bool store_key_pair(uint8_t character, uint8_t scan_code) {
  const uint8_t tail = load_index(key_buffer_tail_address);
  const uint8_t head = load_index(key_buffer_head_address);
  if (!is_slot_offset(tail) || !is_slot_offset(head)) return false;
  const uint8_t next = next_slot(tail);
  if (next == head) return false;  // full: the oldest 15 keys stay
  store_relaxed(memory_byte(key_buffer_origin + tail), character);
  store_relaxed(memory_byte(key_buffer_origin + tail + 1), scan_code);
  publish_index(key_buffer_tail_address, next);
  return true;
}

int32_t key_buffer_room() {
  const uint8_t tail = load_index(key_buffer_tail_address);
  const uint8_t head = load_index(key_buffer_head_address);
  if (!is_slot_offset(tail) || !is_slot_offset(head)) return 0;
  constexpr int32_t slots = (key_buffer_last_slot - key_buffer_first_slot) / 2 + 1;
  const int32_t waiting = ((tail - head) / 2 + slots) % slots;
  return slots - 1 - waiting;
}

bool take_key_pair(uint8_t& character, uint8_t& scan_code) {
  const uint8_t head = load_index(key_buffer_head_address);
  const uint8_t tail = load_index(key_buffer_tail_address);
  if (!is_slot_offset(head) || !is_slot_offset(tail) || head == tail) return false;
  character = load_relaxed(memory_byte(key_buffer_origin + head));
  scan_code = load_relaxed(memory_byte(key_buffer_origin + head + 1));
  publish_index(key_buffer_head_address, next_slot(head));
  return true;
}
