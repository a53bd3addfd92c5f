// Dead keys and the Compose key, composed by the rules the user's desktop uses: the Compose
// file of the locale the environment names, the user's ~/.XCompose and XCOMPOSEFILE
// (libxkbcommon's compose tables, which read the same files as X). Also the character any
// key symbol types. No X connection: key symbols in, characters out.
#pragma once

#include <cstdint>

struct xkb_compose_state;  // libxkbcommon's

// The character a key symbol types (Unicode), or 0 when it types none.
char32_t keysym_character(uint32_t keysym);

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
