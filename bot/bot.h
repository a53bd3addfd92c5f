// The bot: sign-up, then one command per line until "Terminate".
//
// bot_main is one straight-line program of numbered statements (bot.cpp). Each statement
// goes through its frame (frame/statement.h), which passes the line number on to the
// per-line check, so the error dialog names the line the user would see in the listing.
// It runs on the program thread only and touches nothing but its own variables and the
// console.
#pragma once

#include <cstdint>

struct rt_string;

// The program's variables. They live for the whole run; bot_main makes them when it starts.
struct BotVariables {
  rt_string* bot_phase = nullptr;          // sign-up, chatting or finished (a magic word each)
  rt_string* command_list_line = nullptr;  // the CMDS line shown after sign-up and Clear
  rt_string* ter_setting = nullptr;        // "TerON" at start, then the Ter answer as typed
  rt_string* user_name = nullptr;          // used only in the greeting
  rt_string* user_password = nullptr;      // stored, never shown or compared
  rt_string* continue_answer = nullptr;    // empty: leave the sign-up loop
  rt_string* command_line = nullptr;       // the command typed after ">  "
  rt_string* division_choice = nullptr;    // "D" or "ND"
  float first_number = 0;                  // operands of the arithmetic commands
  float second_number = 0;
};

BotVariables& bot_variables();

// The whole program. Never returns: its last statement is end_of_program.
[[noreturn]] void bot_main();
