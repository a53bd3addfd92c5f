#include "display/key_compose.h"

#include <xkbcommon/xkbcommon-compose.h>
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
