// The bot's conversation, typed key by key and read back from the screen.
#include "bot/bot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "frame/program_flags.h"
#include "platform/process.h"
#include "strings/rt_string.h"
#include "tests/bot/bot_harness.h"

namespace {

std::string text_of(const rt_string* s) {
  return std::string(reinterpret_cast<const char*>(s->bytes), static_cast<size_t>(s->length));
}

constexpr const char* command_list =
    "<Pilo-Bot> CMDS: Help, Hi, Hello, Add, Subtract, Multiply, Divide, Clear, Alph,\n"
    "Morse, Update Log, Ter, Terminate";

struct Step {
  const char* keys;
  const char* screen;
};

// clang-format off
// One user's whole run: sign-up, every command once, commands that match nothing, Ter
// switched off, Terminate. The screen after each step, as it stands at the next prompt.
const Step full_conversation[] = {
  {"Pilo\rZebra\r",
R"(Enter Username (The name you want to be called in the chat)(ONLY LETTERS): Pilo
Enter Password (ONLY LETTERS): *****
Initializing - Pilo-Zoru1.0_Alpha
Initialization complete. Press Enter to Continue)"},
  {"\r",
R"(<Pilo-Bot> CMDS: Help, Hi, Hello, Add, Subtract, Multiply, Divide, Clear, Alph,
Morse, Update Log, Ter, Terminate
>)"},
  {"Hi\rHello\rHelp\r",
R"(Morse, Update Log, Ter, Terminate
>  Hi
<Pilo-Bot> Why, Hello There, Pilo!
>  Hello
<Pilo-Bot> Why, Hello There, Pilo!
>  Help
<Pilo-Bot> Here are all the commands and their definitions:
Help - Defines all functions.
Hi & Hello - Greets you!
Add - Takes 2 numbers from the user, then adds them, and shows the result.
Subtract - Takes 2 numbers from the user, then subtracts them, and shows the res
ult.
Multiply - Takes 2 numbers from the user, then multiplies them, and shows the re
sult.
Divide - Takes 2 numbers from the user, asks if the ser wants to see the decimal
 output or the non decimal output, then divides accordingly.
Clear - Clears the screen.
Alph - Shows the entire alphabet.
Morse - Alph, but in Morse Code.
Update Log - This shows the newly added features of all updates
Terminate - Terminates the program.
Ter - Typing in TerON enables the 'terminated' message after the program is term
inated. Typing in TerOFF disables the 'terminated' message.
>)"},
  {"hi\rHelp \r\r",
R"(>  Hello
<Pilo-Bot> Why, Hello There, Pilo!
>  Help
<Pilo-Bot> Here are all the commands and their definitions:
Help - Defines all functions.
Hi & Hello - Greets you!
Add - Takes 2 numbers from the user, then adds them, and shows the result.
Subtract - Takes 2 numbers from the user, then subtracts them, and shows the res
ult.
Multiply - Takes 2 numbers from the user, then multiplies them, and shows the re
sult.
Divide - Takes 2 numbers from the user, asks if the ser wants to see the decimal
 output or the non decimal output, then divides accordingly.
Clear - Clears the screen.
Alph - Shows the entire alphabet.
Morse - Alph, but in Morse Code.
Update Log - This shows the newly added features of all updates
Terminate - Terminates the program.
Ter - Typing in TerON enables the 'terminated' message after the program is term
inated. Typing in TerOFF disables the 'terminated' message.
>  hi
>  Help
>
>)"},
  {"Clear\rAdd\r2,3\rSubtract\r2,5\rMultiply\r4,2.5\rDivide\r7,2\rD\rDivide\r7,2\rND\r",
R"(<Pilo-Bot> CMDS: Help, Hi, Hello, Add, Subtract, Multiply, Divide, Clear, Alph,
Morse, Update Log, Ter, Terminate
>  Add
<Pilo-Bot> Enter 2 numbers = 2,3
<Pilo-Bot> The sum is =  5
>  Subtract
<Pilo-Bot> Enter 2 numbers = 2,5
<Pilo-Bot> The difference is = -3
>  Multiply
<Pilo-Bot> Enter 2 numbers = 4,2.5
<Pilo-Bot> The product is =  10
>  Divide
<Pilo-Bot> Enter 2 numbers = 7,2
<Pilo-Bot> Decimal or Non Decimal Response? D/ND - D
<Pilo-Bot> The decimal quotient is =  3.5
<Pilo-Bot> And the remainder is =  1
>  Divide
<Pilo-Bot> Enter 2 numbers = 7,2
<Pilo-Bot> Decimal or Non Decimal Response? D/ND - ND
<Pilo-Bot> The non-decimal quotient is =  3
<Pilo-Bot> And the remainder is =  1
>)"},
  // The Update Log label ends in column 71: the print zone runs to column 80 and the date
  // no longer fits there.
  {"Alph\rUpdate Log\r",
R"(<Pilo-Bot> Enter 2 numbers = 2,3
<Pilo-Bot> The sum is =  5
>  Subtract
<Pilo-Bot> Enter 2 numbers = 2,5
<Pilo-Bot> The difference is = -3
>  Multiply
<Pilo-Bot> Enter 2 numbers = 4,2.5
<Pilo-Bot> The product is =  10
>  Divide
<Pilo-Bot> Enter 2 numbers = 7,2
<Pilo-Bot> Decimal or Non Decimal Response? D/ND - D
<Pilo-Bot> The decimal quotient is =  3.5
<Pilo-Bot> And the remainder is =  1
>  Divide
<Pilo-Bot> Enter 2 numbers = 7,2
<Pilo-Bot> Decimal or Non Decimal Response? D/ND - ND
<Pilo-Bot> The non-decimal quotient is =  3
<Pilo-Bot> And the remainder is =  1
>  Alph
Aa Bb Cc Dd Ee Ff Gg Hh Ii Jj Kk Ll Mm Nn Oo Pp Qq Rr Ss Tt Uu Vv Ww Xx Yy Zz
>  Update Log
<Pilo-Bot> Pilo v1.0 Alpha - Added Signup system and Update Log command
Date: 26/6/2025
>)"},
  {"Morse\r",
R"(D = -..     3 = ...--
E = .       4 = ....-
F = ..-.    5 = .....
G = --.     6 = -....
H = ....    7 = --...
I = ..      8 = ---..
J = .---    9 = ----.
K = -.-     / = Word Separator
L = .-..    Single Space = Letter Separator
M = --
N = -.
O = ---
P = .--.
Q = --.-
R = .-.
S = ...
T = -
U = ..-
V = ...-
W = .--
X = -..-
Y = -.--
Z = --..
>)"},
  // TerOFF: Terminate ends without "<Pilo-Bot> Terminated"; the prompt stands alone on
  // row 25 below what the bot printed.
  {"Ter\rTerOFF\rTerminate\r",
R"(H = ....    7 = --...
I = ..      8 = ---..
J = .---    9 = ----.
K = -.-     / = Word Separator
L = .-..    Single Space = Letter Separator
M = --
N = -.
O = ---
P = .--.
Q = --.-
R = .-.
S = ...
T = -
U = ..-
V = ...-
W = .--
X = -..-
Y = -.--
Z = --..
>  Ter
<Pilo-Bot> TerON or TerOFF? Response: TerOFF
<Pilo-Bot> Termination message setting updated to: TerOFF
>  Terminate

Press any key to continue)"},
};
// clang-format on

TEST_F(BotTest, FullConversationThroughEveryCommand) {
  start_bot();
  wait_for_text("(ONLY LETTERS):");
  for (const Step& step : full_conversation) {
    SCOPED_TRACE(step.keys);
    type(step.keys);
    expect_screen(step.screen);
  }
  EXPECT_EQ(flags().program_finished, 0);

  EXPECT_TRUE(press_keys_until_finished());
  stop_bot();
  EXPECT_EQ(text_of(bot_variables().user_name), "Pilo");
  EXPECT_EQ(text_of(bot_variables().user_password), "Zebra");
  EXPECT_TRUE(boxes().empty());
}

TEST_F(BotTest, PasswordNeverReachesTheScreen) {
  start_bot();
  wait_for_text("(ONLY LETTERS):");
  type("Pilo\r");
  wait_for_text("Enter Password (ONLY LETTERS):");
  // Typed one key at a time, the screen looked at after every echo.
  const std::string password = "Zebra";
  for (size_t typed = 1; typed <= password.size(); ++typed) {
    type(password.substr(typed - 1, 1));
    const std::string masked = "Enter Password (ONLY LETTERS): " + std::string(typed, '*');
    ASSERT_TRUE(wait_until([&masked] { return screen_line(2) == masked; })) << screen_text();
    EXPECT_EQ(screen_text().find(password.substr(0, typed)), std::string::npos);
  }
  type("\r");
  wait_for_text("Press Enter to Continue");
  EXPECT_EQ(screen_text().find("Zeb"), std::string::npos);
  stop_bot();
  EXPECT_EQ(text_of(bot_variables().user_password), "Zebra");
}

TEST_F(BotTest, TextAtTheContinueStepRepeatsTheSignUpWithoutClearing) {
  start_bot();
  wait_for_text("(ONLY LETTERS):");
  type("Pilo\rZebra\rno\r");
  wait_for_text("Continue\nno\nEnter Username");
  type("Zoru\rYak\r\r");
  expect_screen(std::string(command_list) + "\n>");
  type("Hi\r");
  wait_for_text("<Pilo-Bot> Why, Hello There, Zoru!");
}

TEST_F(BotTest, SecondSignUpShowsTheBannerAgain) {
  start_bot();
  wait_for_text("(ONLY LETTERS):");
  type("Pilo\rZebra\rno\r");
  expect_screen(
      R"(Enter Username (The name you want to be called in the chat)(ONLY LETTERS): Pilo
Enter Password (ONLY LETTERS): *****
Initializing - Pilo-Zoru1.0_Alpha
Initialization complete. Press Enter to Continue
no
Enter Username (The name you want to be called in the chat)(ONLY LETTERS):)");
}

struct TerCase {
  const char* answer;
  const char* reply;       // the line after the Ter answer
  const char* terminated;  // what Terminate prints before the end prompt ("" for nothing)
};

// clang-format off
const TerCase ter_cases[] = {
  {"TerON",  "<Pilo-Bot> Termination message setting updated to: TerON", "<Pilo-Bot> Terminated\n"},
  {"TerOFF", "<Pilo-Bot> Termination message setting updated to: TerOFF", ""},
  {"teron",  "<Pilo-Bot> Invalid Ter setting.",                           ""},
  {"",       "<Pilo-Bot> Invalid Ter setting.",                           ""},
};
// clang-format on

TEST_F(BotTest, TerSettingDecidesTheClosingMessage) {
  for (const TerCase& c : ter_cases) {
    SCOPED_TRACE(c.answer);
    reset_runtime();
    start_bot();
    sign_up("Pilo", "Zebra");
    type(std::string("Ter\r") + c.answer + "\rTerminate\r");
    expect_screen(
        std::string(command_list) + "\n>  Ter\n<Pilo-Bot> TerON or TerOFF? Response: " + c.answer +
        "\n" + c.reply + "\n>  Terminate\n" + c.terminated +
        std::string(25 - 7 - (c.terminated[0] ? 1 : 0), '\n') + "Press any key to continue");
    ASSERT_TRUE(press_keys_until_finished());
    stop_bot();
    EXPECT_EQ(text_of(bot_variables().ter_setting), c.answer);
  }
}

TEST_F(BotTest, GreetingWithAnEmptyNameGoesStraightToTheExclamationMark) {
  start_bot();
  sign_up("", "Zebra");
  type("Hello\r");
  expect_screen(std::string(command_list) + "\n>  Hello\n<Pilo-Bot> Why, Hello There, !\n>");
}

TEST_F(BotTest, TerminateRightAfterSignUpSaysTerminated) {
  start_bot();
  sign_up("Pilo", "Zebra");
  type("Terminate\r");
  expect_screen(std::string(command_list) + "\n>  Terminate\n<Pilo-Bot> Terminated" +
                std::string(21, '\n') + "Press any key to continue");
}

// While shut, the program thread's sleeps do not end: keys typed meanwhile are all in the
// buffer before it looks again, however the two threads are scheduled.
std::atomic<bool> program_gate_shut{false};

void gated_sleep(uint32_t milliseconds) {
  while (program_gate_shut.load())
    std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

TEST_F(BotTest, KeyPressedBeforeTheEndPromptDoesNotCount) {
  start_bot();
  sign_up("Pilo", "Zebra");
  // The "x" waits in the key buffer while the bot answers Terminate; the end drains it. On
  // a loaded machine the bot could otherwise reach its prompt before the "x" is pressed.
  set_sleep_hook(gated_sleep);
  program_gate_shut = true;
  type("Terminate\rx");
  program_gate_shut = false;
  wait_for_text("Press any key to continue");
  EXPECT_FALSE(wait_until([] { return flags().program_finished != 0; }, 400));
  EXPECT_TRUE(press_keys_until_finished());
  EXPECT_EQ(screen_line(25), "Press any key to continue");
  set_sleep_hook(nullptr);
}

TEST_F(BotTest, StopAtThePromptEndsTheProgramWithoutTheEndPrompt) {
  start_bot();
  sign_up("Pilo", "Zebra");
  // What the main-loop thread does when the window is closed.
  flags().stop_requested = 1;
  flags().event_pending = 1;
  ASSERT_TRUE(wait_until([] { return (flags().threads_finished & 1) != 0; }));
  EXPECT_EQ(screen_text(), std::string(command_list) + "\n>\n");
  EXPECT_EQ(flags().program_finished, 0);
}

struct DivideCase {
  const char* numbers;
  const char* choice;
  const char* answer;  // the lines after the D/ND answer
};

// clang-format off
const DivideCase divide_cases[] = {
  {"7,2",   "D",  "<Pilo-Bot> The decimal quotient is =  3.5\n<Pilo-Bot> And the remainder is =  1"},
  {"7,2",   "ND", "<Pilo-Bot> The non-decimal quotient is =  3\n<Pilo-Bot> And the remainder is =  1"},
  // Operands round to integers with halves to even: 7.5 -> 8, 6.5 -> 6.
  {"7.5,2", "ND", "<Pilo-Bot> The non-decimal quotient is =  4\n<Pilo-Bot> And the remainder is =  0"},
  {"6.5,2", "ND", "<Pilo-Bot> The non-decimal quotient is =  3\n<Pilo-Bot> And the remainder is =  0"},
  // Truncating division: the remainder takes the dividend's sign.
  {"-7,2",  "ND", "<Pilo-Bot> The non-decimal quotient is = -3\n<Pilo-Bot> And the remainder is = -1"},
  {"7,-2",  "ND", "<Pilo-Bot> The non-decimal quotient is = -3\n<Pilo-Bot> And the remainder is =  1"},
  {"1,3",   "D",  "<Pilo-Bot> The decimal quotient is =  .3333333\n<Pilo-Bot> And the remainder is =  1"},
  // The most negative dividend over -1: the quotient wraps to itself, the remainder is 0.
  {"-9223372036854775808,-1", "ND",
   "<Pilo-Bot> The non-decimal quotient is = -9223372036854775808\n"
   "<Pilo-Bot> And the remainder is =  0"},
  {"-9223372036854775808,-1", "D",
   "<Pilo-Bot> The decimal quotient is =  9.223372E+18\n<Pilo-Bot> And the remainder is =  0"},
  // Only "D" and "ND" exactly; the numbers were taken all the same.
  {"7,2",   "d",  "<Pilo-Bot> Invalid response for decimal choice."},
  {"7,2",   "nd", "<Pilo-Bot> Invalid response for decimal choice."},
  {"7,2",   "",   "<Pilo-Bot> Invalid response for decimal choice."},
  {"7,0",   "x",  "<Pilo-Bot> Invalid response for decimal choice."},
};
// clang-format on

TEST_F(BotTest, DivideAnswersBothFormsAndRefusesOtherChoices) {
  start_bot();
  sign_up("Pilo", "Zebra");
  for (const DivideCase& c : divide_cases) {
    SCOPED_TRACE(std::string(c.numbers) + " " + c.choice);
    type(std::string("Clear\rDivide\r") + c.numbers + "\r" + c.choice + "\r");
    expect_screen(std::string(command_list) + "\n>  Divide\n<Pilo-Bot> Enter 2 numbers = " +
                  c.numbers + "\n<Pilo-Bot> Decimal or Non Decimal Response? D/ND - " + c.choice +
                  "\n" + c.answer + "\n>");
  }
  EXPECT_TRUE(boxes().empty());
}

struct DivideByZeroCase {
  const char* keys;
  const char* last_lines;  // the screen's last lines when the box shows
};

// clang-format off
// A divisor in [-0.5, 0.5] rounds to 0: the integer division ends the process through the
// "Division by zero" box, after its label is on the screen. The floating quotient before it
// goes through as an infinity.
const DivideByZeroCase divide_by_zero_cases[] = {
  {"Divide\r5,0.5\rD\r",
   "<Pilo-Bot> The decimal quotient is =  10\n<Pilo-Bot> And the remainder is =\n"},
  {"Divide\r1,0\rD\r",
   "<Pilo-Bot> The decimal quotient is =  inf\n<Pilo-Bot> And the remainder is =\n"},
  {"Divide\r7,-0.4\rND\r",
   "D/ND - ND\n<Pilo-Bot> The non-decimal quotient is =\n"},
};
// clang-format on

TEST_F(BotTest, IntegerDivisionByZeroEndsWithTheCriticalBoxAndExitCodeZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const DivideByZeroCase& c : divide_by_zero_cases) {
    EXPECT_EXIT(
        {
          start_bot();
          sign_up("Pilo", "Zebra");
          type(c.keys);
          wait_until([] { return false; }, 60000);
        },
        ::testing::ExitedWithCode(0),
        std::string("\\[Critical Error\\] Division by zero\n(.|\n)*") + c.last_lines + "\n$")
        << c.keys;
  }
}

TEST_F(BotTest, ArithmeticResultsInSinglePrecision) {
  start_bot();
  sign_up("Pilo", "Zebra");
  type("Clear\rAdd\r0.1,0.2\rMultiply\r3,.5\rSubtract\r1E7,1\rDivide\r1,0\rx\r");
  expect_screen(std::string(command_list) + R"(
>  Add
<Pilo-Bot> Enter 2 numbers = 0.1,0.2
<Pilo-Bot> The sum is =  .3
>  Multiply
<Pilo-Bot> Enter 2 numbers = 3,.5
<Pilo-Bot> The product is =  1.5
>  Subtract
<Pilo-Bot> Enter 2 numbers = 1E7,1
<Pilo-Bot> The difference is =  9999999
>  Divide
<Pilo-Bot> Enter 2 numbers = 1,0
<Pilo-Bot> Decimal or Non Decimal Response? D/ND - x
<Pilo-Bot> Invalid response for decimal choice.
>)");
}

}  // namespace
