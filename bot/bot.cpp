// The bot's program, statement by statement.
//
// Every call below is one numbered statement; the number is what the error dialog shows.
// Data flow: ask statements read answers into the variables of BotVariables through line
// input; the twelve command tests compare command_line with each command word (every test
// on every pass, as separate ifs); say statements print through the console. Numbers are
// single precision; Divide also rounds both operands to 64-bit integers for its quotient and
// remainder lines.
#include "bot/bot.h"

#include <iterator>

#include "bot/arithmetic.h"
#include "bot/statement.h"
#include "frame/errors.h"
#include "strings/number_text.h"
#include "strings/rt_string.h"

namespace {

struct NumberedText {
  uint32_t line;
  const char* text;
};

// clang-format off
// Lines 29-41: the answer to "Help", one say statement per line.
constexpr NumberedText help_lines[] = {
  {29, "<Pilo-Bot> Here are all the commands and their definitions:"},             // 0
  {30, "Help - Defines all functions."},                                             // 1
  {31, "Hi & Hello - Greets you!"},                                                  // 2
  {32, "Add - Takes 2 numbers from the user, then adds them, and shows the result."},  // 3
  {33, "Subtract - Takes 2 numbers from the user, then subtracts them, and shows the "
       "result."},                                                                   // 4
  {34, "Multiply - Takes 2 numbers from the user, then multiplies them, and shows the "
       "result."},                                                                   // 5
  // "ser" is the program's own word here; users have seen it for as long as Divide exists.
  {35, "Divide - Takes 2 numbers from the user, asks if the ser wants to see the decimal "
       "output or the non decimal output, then divides accordingly."},              // 6
  {36, "Clear - Clears the screen."},                                                // 7
  {37, "Alph - Shows the entire alphabet."},                                         // 8
  {38, "Morse - Alph, but in Morse Code."},                                          // 9
  {39, "Update Log - This shows the newly added features of all updates"},           // 10
  {40, "Terminate - Terminates the program."},                                       // 11
  {41, "Ter - Typing in TerON enables the 'terminated' message after the program is "
       "terminated. Typing in TerOFF disables the 'terminated' message."},           // 12
};
static_assert(std::size(help_lines) == 13);

// Lines 83-109: the answer to "Morse". The first twelve table lines pad the letter entry to
// 12 characters and carry a digit or a separator entry beside it.
constexpr NumberedText morse_lines[] = {
  {83,  "<Pilo-Bot> Here's the Morse Code for you:"},    // 0
  {84,  "A = .-      0 = -----"},                        // 1
  {85,  "B = -...    1 = .----"},                        // 2
  {86,  "C = -.-.    2 = ..---"},                        // 3
  {87,  "D = -..     3 = ...--"},                        // 4
  {88,  "E = .       4 = ....-"},                        // 5
  {89,  "F = ..-.    5 = ....."},                        // 6
  {90,  "G = --.     6 = -...."},                        // 7
  {91,  "H = ....    7 = --..."},                        // 8
  {92,  "I = ..      8 = ---.."},                        // 9
  {93,  "J = .---    9 = ----."},                        // 10
  {94,  "K = -.-     / = Word Separator"},               // 11
  {95,  "L = .-..    Single Space = Letter Separator"},  // 12
  {96,  "M = --"},                                       // 13
  {97,  "N = -."},                                       // 14
  {98,  "O = ---"},                                      // 15
  {99,  "P = .--."},                                     // 16
  {100, "Q = --.-"},                                     // 17
  {101, "R = .-."},                                      // 18
  {102, "S = ..."},                                      // 19
  {103, "T = -"},                                        // 20
  {104, "U = ..-"},                                      // 21
  {105, "V = ...-"},                                     // 22
  {106, "W = .--"},                                      // 23
  {107, "X = -..-"},                                     // 24
  {108, "Y = -.--"},                                     // 25
  {109, "Z = --.."},                                     // 26
};
static_assert(std::size(morse_lines) == 27);
// clang-format on

template <size_t count>
void say_each(const NumberedText (&lines)[count]) {
  for (const NumberedText& line : lines)
    say_statement(line.line, {line.text});
}

// A single-precision result: its text followed by one space. The space comes first, then
// the arithmetic, then the text, all when the item's turn comes after the label.
template <typename Compute>
SayItem single_item(Compute compute) {
  return [compute] {
    rt_string* space = string_new_text(" ");
    const float value = compute();
    return string_add(single_to_text(value), space);
  };
}

// Quotient or remainder of the operands rounded to 64-bit integers (halves to even),
// followed by one space. Each item rounds both operands afresh.
enum class IntegerPart { quotient, remainder };

SayItem integer_item(IntegerPart part) {
  return [part] {
    rt_string* space = string_new_text(" ");
    const BotVariables& v = bot_variables();
    const int64_t dividend = round_to_int64(static_cast<long double>(v.first_number));
    const int64_t divisor = round_to_int64(static_cast<long double>(v.second_number));
    // Checked before dividing rather than left to the processor's fault: the box and the
    // exit come from the one critical-error path, with the label already on the screen.
    if (divisor == 0) {
      raise_error(11);  // never returns
      return string_add(int64_to_text(0), space);
    }
    const IntegerQuotient result = divide_truncating(dividend, divisor);
    const int64_t shown = part == IntegerPart::quotient ? result.quotient : result.remainder;
    return string_add(int64_to_text(shown), space);
  };
}

void ask_two_numbers(uint32_t line) {
  BotVariables& v = bot_variables();
  ask_statement(line, "<Pilo-Bot> Enter 2 numbers = ",
                {single_target(&v.first_number), single_target(&v.second_number)});
}

// Run with a command line that was typed from another program: restores that program's
// state. This program is never started that way, so the check never matches.
void chaining_check() {}

}  // namespace

BotVariables& bot_variables() {
  static BotVariables variables;
  return variables;
}

void bot_main() {
  install_arithmetic_fault_handler();  // last resort; divisors are checked before dividing
  begin_program();
  BotVariables& v = bot_variables();
  v = BotVariables{};
  for (rt_string** variable :
       {&v.bot_phase, &v.command_list_line, &v.ter_setting, &v.user_name, &v.user_password,
        &v.continue_answer, &v.command_line, &v.division_choice}) {
    *variable = string_new(0, false);
  }
  chaining_check();

  set_statement(3, v.bot_phase, "EequalstoMCsquare");
  set_statement(4, v.command_list_line,
                "<Pilo-Bot> CMDS: Help, Hi, Hello, Add, Subtract, Multiply, Divide, Clear, "
                "Alph, Morse, Update Log, Ter, Terminate");
  set_statement(5, v.ter_setting, "TerON");

  // Sign-up: anything typed at the continue step starts it again, without clearing.
  while (test_statement(7, equals(v.bot_phase, "EequalstoMCsquare"))) {
    ask_statement(8, "Enter Username (The name you want to be called in the chat)(ONLY LETTERS): ",
                  {string_target(v.user_name)});
    ask_statement(9, "Enter Password (ONLY LETTERS): ", {string_target(v.user_password)},
                  InputEcho::masked);
    say_statement(10, {"Initializing - Pilo-Zoru1.0_Alpha"});
    say_statement(11, {"Initialization complete. Press Enter to Continue"});
    ask_statement(12, "", {string_target(v.continue_answer)});
    if (test_statement(13, equals(v.continue_answer, ""))) {
      clear_statement(14);
      set_statement(15, v.bot_phase, "wHyHeLlOtHeRe");
    }
  }

  say_statement(19, {v.command_list_line});

  // One command per pass. The tests are separate ifs, every one made on every pass.
  while (test_statement(21, equals(v.bot_phase, "wHyHeLlOtHeRe"))) {
    ask_statement(22, ">  ", {string_target(v.command_line)});

    if (test_statement(24, equals(v.command_line, "Hi") | equals(v.command_line, "Hello"))) {
      say_statement(25, {"<Pilo-Bot> Why, Hello There, ", v.user_name, "!"});
    }
    if (test_statement(28, equals(v.command_line, "Help"))) {
      say_each(help_lines);
    }
    if (test_statement(44, equals(v.command_line, "Add"))) {
      ask_two_numbers(45);
      say_statement(46, {"<Pilo-Bot> The sum is = ",
                         single_item([&v] { return v.first_number + v.second_number; })});
    }
    if (test_statement(49, equals(v.command_line, "Subtract"))) {
      ask_two_numbers(50);
      say_statement(51, {"<Pilo-Bot> The difference is = ",
                         single_item([&v] { return v.first_number - v.second_number; })});
    }
    if (test_statement(54, equals(v.command_line, "Multiply"))) {
      ask_two_numbers(55);
      say_statement(56, {"<Pilo-Bot> The product is = ",
                         single_item([&v] { return v.first_number * v.second_number; })});
    }
    if (test_statement(59, equals(v.command_line, "Divide"))) {
      ask_two_numbers(60);
      ask_statement(61, "<Pilo-Bot> Decimal or Non Decimal Response? D/ND - ",
                    {string_target(v.division_choice)});
      if (test_statement(62, equals(v.division_choice, "D"))) {
        // Floating division by zero gives an infinity or a not-a-number and goes on.
        say_statement(63, {"<Pilo-Bot> The decimal quotient is = ",
                           single_item([&v] { return v.first_number / v.second_number; })});
        say_statement(64,
                      {"<Pilo-Bot> And the remainder is = ", integer_item(IntegerPart::remainder)});
      } else if (else_if_statement(65, equals(v.division_choice, "ND"))) {
        say_statement(
            66, {"<Pilo-Bot> The non-decimal quotient is = ", integer_item(IntegerPart::quotient)});
        say_statement(67,
                      {"<Pilo-Bot> And the remainder is = ", integer_item(IntegerPart::remainder)});
      } else {
        say_statement(69, {"<Pilo-Bot> Invalid response for decimal choice."});
      }
    }
    if (test_statement(73, equals(v.command_line, "Clear"))) {
      clear_statement(74);
      say_statement(75, {v.command_list_line});
    }
    if (test_statement(78, equals(v.command_line, "Alph"))) {
      say_statement(79, {"Aa Bb Cc Dd Ee Ff Gg Hh Ii Jj Kk Ll Mm Nn Oo Pp Qq Rr Ss Tt Uu Vv Ww "
                         "Xx Yy Zz"});
    }
    if (test_statement(82, equals(v.command_line, "Morse"))) {
      say_each(morse_lines);
    }
    if (test_statement(112, equals(v.command_line, "Update Log"))) {
      say_statement(113, {"<Pilo-Bot> Pilo v1.0 Alpha - Added Signup system and Update Log "
                          "command",
                          print_zone, "Date: 26/6/2025"});
    }
    if (test_statement(116, equals(v.command_line, "Ter"))) {
      // The answer replaces the setting before it is checked; an invalid one stays stored.
      ask_statement(117, "<Pilo-Bot> TerON or TerOFF? Response: ", {string_target(v.ter_setting)});
      if (test_statement(118, equals(v.ter_setting, "TerON") | equals(v.ter_setting, "TerOFF"))) {
        say_statement(120, {"<Pilo-Bot> Termination message setting updated to: ", v.ter_setting});
      } else {
        say_statement(122, {"<Pilo-Bot> Invalid Ter setting."});
      }
    }
    if (test_statement(126, equals(v.command_line, "Terminate"))) {
      if (test_statement(127, equals(v.ter_setting, "TerON"))) {
        say_statement(128, {"<Pilo-Bot> Terminated"});
      }
      set_statement(130, v.bot_phase, "WhyHelloThereeeeOrIsIt");
    }
  }

  end_statement(135);
}
