#include "platform/message_box.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <mutex>
#include <new>

#include "platform/process.h"

namespace {

std::mutex handler_mutex;
MessageBoxHandler handler;  // guarded by handler_mutex

// Unicode code points of bytes 128-255 in code page 437.
constexpr char16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 128
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 136
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 144
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 152
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 160
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 168
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 176
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 184
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 192
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 200
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 208
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 216
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 224
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 232
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 240
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 248
};
static_assert(sizeof(cp437_high) / sizeof(cp437_high[0]) == 128);

BoxAnswer show_real_box(const BoxRequest& request) {
  const std::string text = cp437_to_utf8(request.text);
  const std::string title = cp437_to_utf8(request.title);

  SDL_MessageBoxButtonData ok_button = {
      SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
      static_cast<int>(BoxAnswer::ok), "OK"};
  SDL_MessageBoxButtonData yes_no_buttons[2] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, static_cast<int>(BoxAnswer::yes), "Yes"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, static_cast<int>(BoxAnswer::no), "No"},
  };
  const bool yes_no = request.buttons == BoxButtons::yes_no;

  // SDL has no system modality; the box stays above the window by being a fresh top-level
  // window. It needs no SDL_Init and runs the box from a child process, so only this thread
  // waits for the answer.
  SDL_MessageBoxData data = {};
  data.flags = SDL_MESSAGEBOX_INFORMATION;
  data.window = nullptr;
  data.title = title.c_str();
  data.message = text.c_str();
  data.numbuttons = yes_no ? 2 : 1;
  data.buttons = yes_no ? yes_no_buttons : &ok_button;

  int pressed = -1;
  if (SDL_ShowMessageBox(&data, &pressed) != 0 || pressed < 0) {
    // No display to show it on: say it on stderr and take the Escape-key answer.
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    return yes_no ? BoxAnswer::no : BoxAnswer::ok;
  }
  return static_cast<BoxAnswer>(pressed);
}

}  // namespace

std::string cp437_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 128) {
      out.push_back(c);
      continue;
    }
    const char16_t code = cp437_high[byte - 128];
    if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
  return out;
}

void set_message_box_handler(MessageBoxHandler new_handler) {
  std::lock_guard lock(handler_mutex);
  handler = std::move(new_handler);
}

BoxAnswer show_message_box(std::string_view text, std::string_view title, BoxButtons buttons,
                           bool system_modal) {
  // A box that cannot be built for lack of memory (the request's copies, the code-page
  // conversion, the box itself) ends the process quietly with 0, as an error dialog that
  // cannot be formatted does: there is nothing left to show the user anything with, and an
  // exception escaping here would abort the process from whatever thread asked for the box.
  try {
    const BoxRequest request{std::string(text), std::string(title), buttons, system_modal};
    MessageBoxHandler current;
    {
      std::lock_guard lock(handler_mutex);
      current = handler;
    }
    return current ? current(request) : show_real_box(request);
  } catch (const std::bad_alloc&) {
    exit_process(0);
  }
}
