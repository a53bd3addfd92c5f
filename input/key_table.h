// The key table: how a key pressed with Shift, Ctrl or Alt becomes a (character, scan code)
// pair for the key buffer.
//
// Row n (0-255) serves the typed character n; row 256 + s serves the extended key whose code
// is s * 256. Column 1 is the key's make code (the byte the keyboard port would send);
// columns 2-5 are the codes produced with no modifier, with Shift, with Ctrl and with Alt.
// A code below 256 is a character stored with the row's make code; 256 or more is an
// extended code whose high byte is stored as the scan code with character 0; 0 produces
// nothing. A character row with make code 0, and an extended row whose column 2 is 0, pass
// the key through untranslated.
#pragma once

#include <cstdint>

inline constexpr int32_t key_table_rows = 512;
inline constexpr int32_t key_table_columns = 10;

inline constexpr int32_t key_column_scan = 1;
inline constexpr int32_t key_column_none = 2;
inline constexpr int32_t key_column_shift = 3;
inline constexpr int32_t key_column_ctrl = 4;
inline constexpr int32_t key_column_alt = 5;

// One cell of the table; 0 for a row or column outside it, so a stray code reads as
// "passes through" instead of reading past the table.
int32_t key_table_value(int32_t row, int32_t column);
