// What every fuzz target shares: reading choices out of the fuzzer's bytes, and stopping
// the run loudly when an invariant breaks.
//
// The targets are plain functions of their input (each resets the state it touches), so a
// crashing input replays the same way under the fuzzer, in replay_test.cpp and in a
// debugger.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return position_ >= size_; }

  // Once the input is used up every read gives 0, so a target never reads past its end.
  uint8_t byte() { return empty() ? 0 : data_[position_++]; }

  template <typename Integer>
  Integer bits() {
    Integer value{};
    uint8_t raw[sizeof(Integer)] = {};
    for (uint8_t& b : raw)
      b = byte();
    std::memcpy(&value, raw, sizeof value);
    return value;
  }

  // A number from lowest to highest inclusive, from one or two bytes.
  int32_t in_range(int32_t lowest, int32_t highest) {
    const uint32_t span = static_cast<uint32_t>(highest - lowest) + 1;
    const uint32_t raw = span > 256 ? bits<uint16_t>() : byte();
    return lowest + static_cast<int32_t>(raw % span);
  }

  // Up to `longest` bytes: a length byte, then that many bytes (fewer at the input's end).
  std::string_view text(size_t longest) {
    size_t length = byte();
    if (length > longest) length = longest;
    if (length > size_ - position_) length = size_ - position_;
    const std::string_view result(reinterpret_cast<const char*>(data_ + position_), length);
    position_ += length;
    return result;
  }

  // Everything not read yet.
  std::string_view rest() {
    const std::string_view result(reinterpret_cast<const char*>(data_ + position_),
                                  size_ - position_);
    position_ = size_;
    return result;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// A broken invariant: said on stderr, then abort(), which the fuzzer reports as a crash with
// the input that caused it.
#define FUZZ_CHECK(condition, ...)                                                   \
  do {                                                                               \
    if (!(condition)) {                                                              \
      std::fprintf(stderr, "%s:%d: broken: %s\n  ", __FILE__, __LINE__, #condition); \
      std::fprintf(stderr, __VA_ARGS__);                                             \
      std::fprintf(stderr, "\n");                                                    \
      std::abort();                                                                  \
    }                                                                                \
  } while (false)
