// Number text: how numbers reach the console, and how floating values round to integers.
//
// Every conversion gives a temporary rt_string in the console's number format: a sign
// column (a space for a value that is not negative, "-" for a negative one), then the
// digits. Floating values take the shortest fixed-point form that shows their significant
// digits (7 for single, 16 for double), without a zero before the point, and switch to
// exponent notation outside a fixed range: E for single precision, D for double. The text
// never ends in a space; a caller that prints a number adds one itself.
//
// The format_* functions are the pure core: they write into a caller's buffer of at least
// number_text_capacity bytes and return the number of characters (no terminator). The
// *_to_text functions wrap them into temporaries from the string heap and run on the
// program thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "strings/rt_string.h"

// Room for the longest text any conversion here produces (a double in exponent form is
// 23 characters, an unsigned 64-bit value 21).
inline constexpr size_t number_text_capacity = 32;

// --- Pure formatting into a caller's buffer -------------------------------------------

size_t format_int64(int64_t value, char* out);    // "% I64i": sign column, digits
size_t format_uint64(uint64_t value, char* out);  // " %I64u": a space, digits
size_t format_single(float value, char* out);     // sign column, up to 7 digits, E form
size_t format_double(double value, char* out);    // sign column, up to 16 digits, D form

// --- Conversions to temporary strings -------------------------------------------------

rt_string* int64_to_text(int64_t value);
rt_string* int32_to_text(int32_t value);
rt_string* int16_to_text(int16_t value);
rt_string* int8_to_text(int8_t value);
rt_string* uint64_to_text(uint64_t value);
rt_string* uint32_to_text(uint32_t value);
rt_string* uint16_to_text(uint16_t value);
rt_string* uint8_to_text(uint8_t value);
rt_string* single_to_text(float value);
rt_string* double_to_text(double value);
// The value narrowed to double precision, then double_to_text.
rt_string* extended_to_text(long double value);

// --- Rounding floating values to integers ---------------------------------------------
//
// All round to the nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4,
// -2.5 -> -2). A value that does not fit, or is not a number, gives the pattern with only
// the top bit set (INT64_MIN or INT32_MIN).

// Values from 2^63 up to just below 2^64 come out as their unsigned 64-bit pattern.
int64_t round_to_int64(long double value);
// Signed range only: from 2^63 up does not fit.
int64_t round_to_int64_signed(long double value);
int32_t round_single_to_int32(float value);
int32_t round_double_to_int32(double value);
