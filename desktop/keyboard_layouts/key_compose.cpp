#include "desktop/keyboard_layouts/key_compose.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

#include "platform/code_page.h"

namespace {

// The name setlocale(LC_CTYPE, "") would take; the program itself stays in the C locale.
const char* environment_locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

}  // namespace

char32_t keysym_character(uint32_t keysym) {
  return xkb_keysym_to_utf32(keysym);
}

bool is_latin_letter(uint32_t keysym) {
  return (keysym >= XKB_KEY_a && keysym <= XKB_KEY_z) ||
         (keysym >= XKB_KEY_A && keysym <= XKB_KEY_Z);
}

uint32_t us_letter_at(std::string_view key_name) {
  // XKB names the main block's keys by row (AD holds Q, AC holds A, AB holds Z) and by column,
  // 01 at the left.
  struct Row {
    std::string_view name;
    std::string_view letters;  // a US keyboard's, from column 01
  };
  constexpr Row rows[] = {{"AD", "qwertyuiop"}, {"AC", "asdfghjkl"}, {"AB", "zxcvbnm"}};
  const auto digit = [&](size_t i) { return key_name[i] >= '0' && key_name[i] <= '9'; };
  if (key_name.size() != 4 || !digit(2) || !digit(3)) return 0;
  const size_t column = static_cast<size_t>((key_name[2] - '0') * 10 + (key_name[3] - '0'));
  for (const Row& row : rows) {
    if (key_name.substr(0, 2) == row.name && column >= 1 && column <= row.letters.size()) {
      return static_cast<unsigned char>(row.letters[column - 1]);  // a-z are their own keysyms
    }
  }
  return 0;
}

uint32_t shortcut_letter(const ShortcutKey& key, const std::function<std::string()>& position) {
  const size_t active = key.active_group;
  if (active >= key.symbols.size() || active >= 32 || (key.latin_groups >> active & 1) != 0) {
    return 0;
  }
  for (const uint32_t symbol : key.symbols) {
    if (is_latin_letter(symbol)) return xkb_keysym_to_lower(symbol);
  }
  // Only a key that types a character can sit where a US letter does: Enter, the arrows and
  // the function keys are spared the look-up of their position.
  const char32_t character = keysym_character(key.symbols[active]);
  if (key.latin_groups != 0 || character <= U' ' || character == 0x7F) return 0;
  return us_letter_at(position());
}

KeyComposer::KeyComposer() : KeyComposer(environment_locale()) {}

KeyComposer::KeyComposer(const char* locale) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (context == nullptr) return;
  // A locale without a Compose file is not worth a line on stderr: the UTF-8 rules follow.
  xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
  xkb_compose_table* table =
      xkb_compose_table_new_from_locale(context, locale, XKB_COMPOSE_COMPILE_NO_FLAGS);
  // The C locale maps to the UTF-8 rules in libxkbcommon.
  if (table == nullptr) {
    table = xkb_compose_table_new_from_locale(context, "C", XKB_COMPOSE_COMPILE_NO_FLAGS);
  }
  // The table keeps the context, and the state the table.
  if (table != nullptr) state_ = xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS);
  xkb_compose_table_unref(table);
  xkb_context_unref(context);
}

KeyComposer::~KeyComposer() {
  xkb_compose_state_unref(state_);
}

bool KeyComposer::has_rules() const {
  return state_ != nullptr;
}

void KeyComposer::reset() {
  if (state_ != nullptr) xkb_compose_state_reset(state_);
}

KeyComposer::Step KeyComposer::feed(uint32_t keysym) {
  xkb_compose_state* state = state_;
  if (state == nullptr) return {};
  if (xkb_compose_state_feed(state, keysym) == XKB_COMPOSE_FEED_IGNORED) return {};
  switch (xkb_compose_state_get_status(state)) {
    case XKB_COMPOSE_COMPOSING:
      return {Result::composing, 0};
    case XKB_COMPOSE_CANCELLED:
      return {Result::cancelled, 0};
    case XKB_COMPOSE_COMPOSED: {
      char text[64] = {};
      const int length = xkb_compose_state_get_utf8(state, text, sizeof text);
      if (length <= 0 || static_cast<size_t>(length) >= sizeof text) {
        return {Result::composed, keysym_character(xkb_compose_state_get_one_sym(state))};
      }
      return {Result::composed, utf8_single_character({text, static_cast<size_t>(length)})};
    }
    case XKB_COMPOSE_NOTHING:
      break;
  }
  return {};
}
