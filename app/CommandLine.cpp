/*
 * Adds value checks and fuller error messages to CLI11. The validators follow its convention that
 * an empty string accepts the value and other text is the reason for refusing it. Screen options
 * go through the same parse function twice, once in a check that reports what is wrong and once in
 * a callback that stores the result. ReportParseError turns an exception from CLI11 into printed
 * text and an exit code, using the innermost command the user reached.
 */
#include "app/CommandLine.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <system_error>
#include <variant>
#include <vector>

namespace qorvale::app {

namespace {

std::string Got(const std::string& text) {
  return " (got " + text + ")";
}

// "qorvale lzma" for the lzma command.
std::string FullName(const CLI::App& command) {
  const CLI::App* parent = command.get_parent();
  return parent == nullptr ? command.get_name() : FullName(*parent) + " " + command.get_name();
}

// The innermost command given on the command line.
CLI::App& Innermost(CLI::App& app) {
  // Without a filter, get_subcommands gives the subcommands found while parsing, not those that
  // are defined.
  const std::vector<CLI::App*> given = app.get_subcommands();
  return given.empty() ? app : Innermost(*given.front());
}

std::string CommandList(CLI::App& command) {
  std::string list;
  // The filter that accepts everything makes CLI11 return the defined subcommands instead of the
  // parsed ones.
  for (const CLI::App* sub : command.get_subcommands([](CLI::App*) { return true; })) {
    list += (list.empty() ? "" : ", ") + sub->get_name();
  }
  return list;
}

// What a command that needs a subcommand was given instead: the first word left over.
std::string WhatWasGiven(const CLI::App& command) {
  const std::vector<std::string> rest = command.remaining();
  if (rest.empty()) return "a command is required";
  const std::string& word = rest.front();
  return (word.starts_with('-') ? "unknown option '" : "unknown command '") + word + "'";
}

}  // namespace

CLI::Validator WholeNumber(std::int64_t least, std::int64_t most, const std::string& why) {
  const auto check = [least, most, why](std::string& text) -> std::string {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Parsing has to stop exactly at the end of the text, so "12x" and "" are refused here. A
    // number too large for 64 bits is still a whole number and goes on to the bound checks.
    if (stop != end || (error != std::errc() && error != std::errc::result_out_of_range)) {
      return "'" + text + "' is not a whole number";
    }
    const bool negative = text.starts_with('-');
    // On overflow from_chars leaves the value at 0, so the sign has to tell which bound was
    // missed. With a least of 1, a minus sign and thirty digits gives "must be at least 1", while
    // thirty digits alone fall through to the upper bound.
    if (error == std::errc::result_out_of_range ? negative : value < least) {
      return "must be at least " + std::to_string(least) + Got(text);
    }
    if (error == std::errc::result_out_of_range || value > most) {
      return "must be at most " + std::to_string(most) + (why.empty() ? "" : ", " + why) +
             Got(text);
    }
    text = std::to_string(value);
    return {};
  };
  // The second argument is the description that CLI11 shows in the help text.
  return CLI::Validator(check, least == 1 ? "POSITIVE" : "");
}

CLI::Validator PositiveSeconds() {
  const auto check = [](std::string& text) -> std::string {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // An empty text needs its own test, since strtod stops at its start, which is also its end.
    // The finite test turns away "inf" and "nan", which strtod accepts, and numbers that overflow
    // to infinity.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) {
      return "'" + text + "' is not a number of seconds";
    }
    if (value <= 0) return "must be greater than 0" + Got(text);
    return {};
  };
  return CLI::Validator(check, "POSITIVE");
}

namespace {

// A check that takes what `parse` gives: the value, or the reason it is wrong.
template <class T, class Parse>
CLI::Validator Parsed(Parse parse, const std::string& name) {
  // The parse function returns a variant holding either the value or a message. The value is
  // thrown away here, so the option's callback has to parse again to keep it.
  return CLI::Validator(
      [parse](std::string& text) -> std::string {
        const std::variant<T, std::string> parsed = parse(text);
        const auto* error = std::get_if<std::string>(&parsed);
        return error != nullptr ? *error : std::string();
      },
      name);
}

}  // namespace

void AddScreenOptions(CLI::App& command, ScreenOptions& options) {
  command
      .add_option("--screenshot",
                  "Write a PNG of the screen at the end of frame FRAME (the first is 1) to FILE; "
                  "may be given more than once")
      ->type_name("FRAME:FILE")
      ->take_all()
      ->check(Parsed<ScreenshotAt>(ParseScreenshotAt, "FRAME:FILE"))
      ->each([&options](const std::string& text) {
        // std::get would throw if the parse had given a message. CLI11 runs check and each in the
        // order they were added and stops at the first error, so the check must stay ahead of this
        // callback.
        options.screenshots.push_back(std::get<ScreenshotAt>(ParseScreenshotAt(text)));
      });
  command
      .add_option("--screenshot-every",
                  "Write a PNG of the screen every SECONDS into DIR (screen-0001.png, ...)")
      ->type_name("SECONDS:DIR")
      ->check(Parsed<ScreenshotEvery>(ParseScreenshotEvery, "SECONDS:DIR"))
      ->each([&options](const std::string& text) {
        options.every = std::get<ScreenshotEvery>(ParseScreenshotEvery(text));
      });
  command.add_flag("--window", options.window,
                   "Show the screen in a window (needs a display): mouse and keys go to the "
                   "game, Escape is the back key, closing the window quits");
}

int ReportParseError(CLI::App& app, const CLI::ParseError& error, int usageCode) {
  CLI::App& command = Innermost(app);
  // CLI11 also throws RequiredError for a missing option, so the two further tests narrow it down
  // to a command that needs a subcommand and was given none.
  const bool lacksCommand = dynamic_cast<const CLI::RequiredError*>(&error) != nullptr &&
                            command.get_require_subcommand_min() > 0 &&
                            command.get_subcommands().empty();
  if (!lacksCommand) {
    // exit prints the help or the error itself; its various nonzero codes are all folded into
    // usageCode.
    return app.exit(error) == 0 ? 0 : usageCode;
  }
  std::cerr << FullName(command) << ": " << WhatWasGiven(command)
            << "\nCommands: " << CommandList(command)
            << "\nRun with --help for more information.\n";
  return usageCode;
}

}  // namespace qorvale::app
