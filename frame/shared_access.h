// Relaxed atomic access to plain fields and bytes that another thread reads or writes
// (screen cells, cursor fields, key buffer bytes). The objects stay plain, so records can
// still be copied and zeroed whole by their owning thread.
#pragma once

#include <atomic>

template <typename T>
inline T load_relaxed(const T& object) {
  return std::atomic_ref<T>(const_cast<T&>(object)).load(std::memory_order_relaxed);
}

template <typename T>
inline void store_relaxed(T& object, T value) {
  std::atomic_ref<T>(object).store(value, std::memory_order_relaxed);
}
