// --help and --version among the arguments, and their answers.
#include "startup/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct OptionCase {
  const char* name;
  std::vector<const char*> arguments;  // after the program's name
  InformationOption expected;
};

// GoogleTest finds this overload through the argument's type and prints the case's name instead of
// the bytes of the struct.
void PrintTo(const OptionCase& c, std::ostream* out) {
  *out << c.name;
}

class Options : public ::testing::TestWithParam<OptionCase> {};

// The scan has to step over the values of options that take one. In "-display --help" the second
// word is the display's name, so the result is none, while "-iconic --help" gives help because
// -iconic takes no value. A "-display" at the very end has no value to step over and must not lead
// past the end of the arguments.
TEST_P(Options, FindsTheFirstInformationOption) {
  const OptionCase& c = GetParam();
  // The program's name fills the first place, as in a real argv, so the case's own arguments start
  // at index 1.
  std::vector<const char*> argv = {"pilo-bot"};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  EXPECT_EQ(information_option(static_cast<int>(argv.size()), argv.data()), c.expected);
}

// clang-format off
const OptionCase option_cases[] = {
  {"NoArguments",               {},                                    InformationOption::none},
  {"Help",                      {"--help"},                            InformationOption::help},
  {"Version",                   {"--version"},                         InformationOption::version},
  {"FirstOfTheTwoWins",         {"--version", "--help"},               InformationOption::version},
  {"AfterOtherArguments",       {"Bob", "-iconic", "--help"},          InformationOption::help},
  {"AfterAWindowOption",        {"-geometry", "+10+10", "--version"},  InformationOption::version},
  {"DisplayValueIsNoOption",    {"-display", "--help"},                InformationOption::none},
  {"GeometryValueIsNoOption",   {"-geometry", "--version"},            InformationOption::none},
  {"OnlyTheExactWords",         {"--helpme", "-help", "--Version", "-v"}, InformationOption::none},
  {"ADisplayOptionLastOfAll",   {"-display"},                          InformationOption::none},
  {"HistoryValueIsNoOption",    {"--history", "--help"},               InformationOption::none},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, Options, ::testing::ValuesIn(option_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the answer printed, and the exit code it gave.
struct Answer {
  // Empty when the arguments hold no information option, which is different from an exit code of
  // 0.
  std::optional<int> exit_code;
  std::string output;
};

// Lets the answer be written to a temporary file and reads it back, so that the text can be
// compared without touching the test's own stdout.
Answer answer(std::vector<const char*> argv) {
  std::FILE* out = std::tmpfile();
  Answer a;
  a.exit_code = answer_information_option(static_cast<int>(argv.size()), argv.data(), out);
  // C requires a repositioning or a flush between writing and reading the same stream; this also
  // returns to the first byte.
  std::rewind(out);
  char buffer[4096];
  size_t n = 0;
  // Reads blocks until none is left, so an answer longer than the buffer is kept whole. The count
  // goes along with each append because fread adds no terminator.
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0)
    a.output.append(buffer, n);
  std::fclose(out);
  return a;
}

TEST(OptionAnswers, VersionIsOneLineWithTheBuildsVersion) {
  const Answer a = answer({"pilo-bot", "--version"});
  EXPECT_EQ(a.exit_code, 0);
  // The version is a macro joined to its neighbours as adjacent string literals, so it has to be
  // defined as a quoted string.
  EXPECT_EQ(a.output, "pilo-bot " PILO_BOT_VERSION "\n");
}

TEST(OptionAnswers, HelpNamesTheCommandsTheKeysAndTheOptions) {
  const Answer a = answer({"pilo-bot", "--help"});
  EXPECT_EQ(a.exit_code, 0);
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test.
  EXPECT_EQ(a.output.rfind("Usage: pilo-bot", 0), 0u) << a.output;
  for (const char* word :
       {"Hi, Hello", "Divide", "Update Log", "TerON", "Terminate", "Alt+Enter", "Pause",
        "Ctrl+Break", "--help", "--version", "-display", "-geometry", "--history ROWS",
        "Shift+PgUp", "Ctrl+Shift+Up", "Shift+Home", "wheel"}) {
    EXPECT_NE(a.output.find(word), std::string::npos) << word;
  }
  // Every line fits a terminal of 80 columns.
  size_t start = 0;
  // Both positions move together: the next line starts one past the newline just found. The
  // newline itself is not counted, so a line of exactly 80 characters passes.
  for (size_t end = a.output.find('\n'); end != std::string::npos;
       start = end + 1, end = a.output.find('\n', start)) {
    EXPECT_LE(end - start, 80u) << a.output.substr(start, end - start);
  }
}

TEST(OptionAnswers, AnythingElseIsLeftToTheProgram) {
  const Answer a = answer({"pilo-bot", "-geometry", "+0+0"});
  // No exit code and no output: the caller can carry on as if it had not asked.
  EXPECT_EQ(a.exit_code, std::nullopt);
  EXPECT_EQ(a.output, "");
}

TEST(OptionAnswers, AnAnswerThatCannotBeWrittenEndsWithOne) {
  // On Linux this device opens normally but refuses writes with "no space left". A short answer
  // can wait in the stream's buffer, so the error may first show when the buffer is flushed, and
  // the exit code has to take that into account.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  const char* argv[] = {"pilo-bot", "--help"};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(answer_information_option(2, argv, full), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "pilo-bot: cannot write the answer: No space left on device\n");
  std::fclose(full);
}

// ---- --history ROWS ----------------------------------------------------------------------

struct HistoryCase {
  const char* name;
  std::vector<const char*> arguments;  // after the program's name
  // The failing cases carry a 0 here that is not compared.
  int32_t rows;                        // when there is no error
  std::string error;                   // the line for stderr, empty when none
};

void PrintTo(const HistoryCase& c, std::ostream* out) {
  *out << c.name;
}

// A fixture class of its own, because a parameterized fixture is tied to one parameter type.
class HistoryOptions : public ::testing::TestWithParam<HistoryCase> {};

// In "-display --history --history 9" the first --history is the display's name and the second
// takes the 9. In "--history --help" the next word is taken as the value whatever it looks like,
// and is then refused. With several good values the last one counts, but a bad one gives the error
// even after a good one.
TEST_P(HistoryOptions, GiveTheRowsOrOneLineToStopOn) {
  const HistoryCase& c = GetParam();
  std::vector<const char*> argv = {"pilo-bot"};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  const HistoryOption option = history_option(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(option.error, c.error);
  // After an error the number of rows is left unchecked, as there is nothing the caller could use
  // it for.
  if (c.error.empty()) {
    EXPECT_EQ(option.rows, c.rows);
  }
}

// Has to stay above the table that copies it: objects at namespace scope in one source file are
// initialized from top to bottom, so a table placed earlier would copy a string not yet built.
// This wording is for a missing value, the next one for a value that was given but is no good.
const std::string wants_rows = "pilo-bot: --history needs a number of rows, from 0 to 100000";
std::string not_rows(const std::string& value) {
  return "pilo-bot: --history takes a whole number of rows from 0 to 100000, not '" + value + "'";
}

// clang-format off
const HistoryCase history_cases[] = {
  {"NotGivenIsTheDefault",    {},                                     2000,   ""},
  {"Off",                     {"--history", "0"},                     0,      ""},
  {"TheMost",                 {"--history", "100000"},                100000, ""},
  {"WithAnEqualsSign",        {"--history=500"},                      500,    ""},
  {"TheLastOneCounts",        {"--history", "10", "--history=20"},    20,     ""},
  {"AmongWindowOptions",      {"-geometry", "+0+0", "--history", "7", "-iconic"}, 7, ""},
  {"AWindowOptionsValue",     {"-display", "--history", "--history", "9"}, 9, ""},
  {"OneTooMany",              {"--history", "100001"},                0,      not_rows("100001")},
  {"Negative",                {"--history", "-1"},                    0,      not_rows("-1")},
  {"Letters",                 {"--history", "lots"},                  0,      not_rows("lots")},
  {"EmptyAfterEquals",        {"--history="},                         0,      not_rows("")},
  {"AnOptionIsNoValue",       {"--history", "--help"},                0,      not_rows("--help")},
  {"NoValueAtTheEnd",         {"--history"},                          0,      wants_rows},
  {"ABadOneAmongGoodOnes",    {"--history", "5", "--history", "x"},   0,      not_rows("x")},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, HistoryOptions, ::testing::ValuesIn(history_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- --scale N -----------------------------------------------------------------------------

TEST(ScaleOptions, GiveTheScaleOrOneLineToStopOn) {
  // Used alone when the value is missing, and as the start of the longer message that quotes a bad
  // value.
  const std::string wants_scale = "pilo-bot: --scale takes a whole number from 1 to 8";
  const auto not_a_scale = [&](const std::string& value) {
    return wants_scale + ", not '" + value + "'";
  };
  struct Case {
    const char* what;
    std::vector<const char*> arguments;  // after the program's name
    // Empty means that no scale was asked for, which differs from an explicit 1.
    std::optional<int32_t> scale;        // when there is no error
    std::string error;
  };
  // The limits are tried from both sides: 1 and 8 are taken, 0 and 9 refused. "2.5" is refused
  // whole instead of being read as 2. In "--history --scale" the second word belongs to --history,
  // so the result is neither a scale nor an error, although the same word alone would be an error
  // for lack of a value.
  const Case cases[] = {
      {"not given", {}, std::nullopt, ""},
      {"two", {"--scale", "2"}, 2, ""},
      {"with an equals sign", {"--scale=3"}, 3, ""},
      {"one, which a desktop at 2 cannot override", {"--scale", "1"}, 1, ""},
      {"eight", {"--scale", "8"}, 8, ""},
      {"the last one counts", {"--scale", "2", "--scale=4"}, 4, ""},
      {"among window options", {"-geometry", "+0+0", "--scale", "2", "--history", "9"}, 2, ""},
      {"a window option's value", {"-display", "--scale", "--scale", "5"}, 5, ""},
      {"--history's value", {"--history", "--scale"}, std::nullopt, ""},
      {"zero", {"--scale", "0"}, std::nullopt, not_a_scale("0")},
      {"nine", {"--scale", "9"}, std::nullopt, not_a_scale("9")},
      {"negative", {"--scale", "-1"}, std::nullopt, not_a_scale("-1")},
      {"a fraction", {"--scale", "2.5"}, std::nullopt, not_a_scale("2.5")},
      {"empty", {"--scale="}, std::nullopt, not_a_scale("")},
      {"words", {"--scale", "large"}, std::nullopt, not_a_scale("large")},
      {"no value at the end", {"--scale"}, std::nullopt, wants_scale},
      {"a bad one among good ones",
       {"--scale", "2", "--scale", "x"},
       std::nullopt,
       not_a_scale("x")},
  };
  for (const Case& c : cases) {
    // Adds the case's description to any failure in this round of the loop, since these cases are
    // not separate tests with names of their own.
    SCOPED_TRACE(c.what);
    std::vector<const char*> argv = {"pilo-bot"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const ScaleOption option = scale_option(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(option.error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(option.scale, c.scale);
    }
  }
}

// The two scans must agree on which options take a value. Here --help is the value of --scale, so
// it must not be answered as a request for help.
TEST(ScaleOptions, TheScalesValueIsNoInformationOption) {
  const char* argv[] = {"pilo-bot", "--scale", "--help"};
  EXPECT_EQ(information_option(3, argv), InformationOption::none);
}

}  // namespace
