// read_key: the program thread's way to the keys, as runtime strings.
#include "frame/program_flags.h"
#include "input/key_buffer.h"
#include "input/keyboard.h"
#include "platform/key_trace.h"
#include "platform/process.h"
#include "strings/rt_string.h"

rt_string* read_key() {
  if (flags().error_code.load() != 0) return string_new(0, true);
  sleep_ms(0);  // a caller polling for keys must not starve the window's thread
  uint8_t character = 0;
  uint8_t scan_code = 0;
  if (!take_key_pair(character, scan_code)) return string_new(0, true);
  key_trace_mark(KeyStage::read_key);
  // An extended key (character 0 with a scan code) reads as two characters: 0, scan code.
  const bool extended = character == 0 && scan_code != 0;
  rt_string* key = string_new(extended ? 2 : 1, true);
  if (key == nullptr || key->bytes == nullptr) return key;
  key->bytes[0] = character;
  if (extended) key->bytes[1] = scan_code;
  return key;
}
