// Dead keys and the Compose key, composed by the rules the user's desktop uses: the Compose
// file of the locale the environment names, the user's ~/.XCompose and XCOMPOSEFILE
// (libxkbcommon's compose tables, which read the same files as X). Also the character any
// key symbol types, and the Latin letter a key stands for with Ctrl or Alt. No X connection:
// key symbols in, characters out.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

struct xkb_compose_state;  // libxkbcommon's

// The character a key symbol types (Unicode), or 0 when it types none.
char32_t keysym_character(uint32_t keysym);

// With Ctrl or Alt a key is a shortcut, and the key table's Ctrl and Alt columns belong to the
// key a PC keyboard has there: Ctrl+A is character 1 and Alt+A scan code 30 on a Russian or
// Greek layout too. The letter is chosen as desktop toolkits choose a shortcut's:
//   - the key's own when the group in use gives it a Latin letter, or when that group is a
//     Latin one anyway (AZERTY's comma stays a comma, though US has M there);
//   - else the first group of the keymap that gives the key a Latin letter ("us,ru" typing
//     Russian takes the us group's);
//   - else, when no group of the keymap is Latin (a lone "ru" or "gr"), the letter the key's
//     position holds on a US keyboard: a PC keyboard sends the key's scan code whatever the
//     national driver makes of it, and the BIOS's Ctrl and Alt codes follow the scan code;
//   - else none: a key that holds no letter keeps what it types.
struct ShortcutKey {
  std::span<const uint32_t> symbols;  // its first level in each group of the keymap, in order
  uint32_t latin_groups = 0;          // bit n: group n gives some key a Latin letter
  size_t active_group = 0;            // the group in use
};
// The small Latin letter the key stands for with Ctrl or Alt; 0 when it keeps its own symbol.
// `position` gives the XKB name of the key's place ("AC01"); it is asked only for a key that
// types a character on a keymap with no Latin group.
uint32_t shortcut_letter(const ShortcutKey& key, const std::function<std::string()>& position);

// Whether a key symbol is one of the 26 Latin letters, small or capital.
bool is_latin_letter(uint32_t keysym);
// The small letter a key's position holds on a US keyboard, by the position's XKB name ("AC01"
// is a); 0 for a position that holds no letter there.
uint32_t us_letter_at(std::string_view key_name);

class KeyComposer {
 public:
  // The locale as LC_ALL, LC_CTYPE or LANG name it. The C locale, and a locale with no rules
  // of its own, take the UTF-8 rules, so dead keys compose on a fresh machine too.
  KeyComposer();
  explicit KeyComposer(const char* locale);
  ~KeyComposer();
  KeyComposer(const KeyComposer&) = delete;
  KeyComposer& operator=(const KeyComposer&) = delete;

  enum class Result {
    not_composing,  // the key is not part of a sequence: it types what it types
    composing,      // the key went into a sequence: it types nothing yet
    composed,       // the sequence is complete: `character` is its result
    cancelled,      // the key ended a sequence with no result: X drops it with the sequence
  };
  struct Step {
    Result result = Result::not_composing;
    char32_t character = 0;  // composed: the result; 0 when it is not one character
  };

  // Each key press's symbol, in order. Modifier keys leave the sequence alone.
  Step feed(uint32_t keysym);
  // Forgets a pending sequence (the keyboard went to another window).
  void reset();
  // False when no rules could be read: every key then types what it types.
  bool has_rules() const;

 private:
  xkb_compose_state* state_ = nullptr;  // holds the rules it was made from; null: none found
};
