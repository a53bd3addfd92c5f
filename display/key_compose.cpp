#include "display/key_compose.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <string>

namespace {

// The name setlocale(LC_CTYPE, "") would take; the program itself stays in the C locale.
const char* environment_locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

// One character of UTF-8, or 0 when the text is empty, malformed or longer.
char32_t single_character(const std::string& text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t length = lead < 0x80    ? 1
                        : lead >= 0xF0 ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 0;
  if (length == 0 || text.size() != length) return 0;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  return c;
}

}  // namespace

struct KeyComposer::Tables {
  xkb_context* context = nullptr;
  xkb_compose_table* table = nullptr;  // null: no rules found
  xkb_compose_state* state = nullptr;

  ~Tables() {
    xkb_compose_state_unref(state);
    xkb_compose_table_unref(table);
    xkb_context_unref(context);
  }
};

char32_t keysym_character(uint32_t keysym) {
  return xkb_keysym_to_utf32(keysym);
}

KeyComposer::KeyComposer() : KeyComposer(environment_locale()) {}

KeyComposer::KeyComposer(const char* locale) : tables_(std::make_unique<Tables>()) {
  Tables& t = *tables_;
  t.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (t.context == nullptr) return;
  // A locale without a Compose file is not worth a line on stderr: the UTF-8 rules follow.
  xkb_context_set_log_level(t.context, XKB_LOG_LEVEL_CRITICAL);
  t.table = xkb_compose_table_new_from_locale(t.context, locale, XKB_COMPOSE_COMPILE_NO_FLAGS);
  // The C locale maps to the UTF-8 rules in libxkbcommon.
  if (t.table == nullptr) {
    t.table = xkb_compose_table_new_from_locale(t.context, "C", XKB_COMPOSE_COMPILE_NO_FLAGS);
  }
  if (t.table != nullptr) t.state = xkb_compose_state_new(t.table, XKB_COMPOSE_STATE_NO_FLAGS);
}

KeyComposer::~KeyComposer() = default;

bool KeyComposer::has_rules() const {
  return tables_->state != nullptr;
}

void KeyComposer::reset() {
  if (tables_->state != nullptr) xkb_compose_state_reset(tables_->state);
}

KeyComposer::Step KeyComposer::feed(uint32_t keysym) {
  xkb_compose_state* state = tables_->state;
  if (state == nullptr) return {};
  if (xkb_compose_state_feed(state, keysym) == XKB_COMPOSE_FEED_IGNORED) return {};
  switch (xkb_compose_state_get_status(state)) {
    case XKB_COMPOSE_COMPOSING:
      return {Result::composing, 0};
    case XKB_COMPOSE_CANCELLED:
      return {Result::cancelled, 0};
    case XKB_COMPOSE_COMPOSED: {
      std::string text(64, '\0');
      const int length = xkb_compose_state_get_utf8(state, text.data(), text.size());
      text.resize(length > 0 && static_cast<size_t>(length) < text.size() ? length : 0);
      char32_t character = single_character(text);
      if (text.empty()) character = keysym_character(xkb_compose_state_get_one_sym(state));
      return {Result::composed, character};
    }
    case XKB_COMPOSE_NOTHING:
      break;
  }
  return {};
}
