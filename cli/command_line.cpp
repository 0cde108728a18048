/*
 * Sets up every program's command line the same way. Prepare installs HelpLayout, a column width
 * and the take-last policy on an App. Options from AddValue and AddText check their value in a
 * callback that throws CLI::ValidationError. Parse turns CLI11's exceptions into a Result, and
 * Finish prints the help or an error line and returns the exit status. Prepare must run before
 * options are added, because option_defaults only reach options created after it.
 */
#include "cli/command_line.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace orv::cli {
namespace {

// CLI11's layout, but opened by "usage: PROGRAM ..." as the project's help
// texts always were, then the description.
class HelpLayout : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    // A subcommand's help keeps CLI11's own layout.
    if (mode == CLI::AppFormatMode::Sub) return CLI::Formatter::make_help(app, name, mode);
    std::string usage = make_usage(app, name);
    // CLI11 opens its usage line with "Usage:". Lowering the first letter gives "usage: orvtest
    // ...", the form the tests expect.
    if (usage.rfind("Usage:", 0) == 0) usage[0] = 'u';
    std::string out = usage;
    const std::string& description = app->get_description();
    if (!description.empty()) out += description + "\n";
    out += make_positionals(app);
    out += make_groups(app, mode);
    const std::string& footer = app->get_footer();
    if (!footer.empty()) out += "\n" + footer + "\n";
    return out;
  }
};

}  // namespace

void Prepare(CLI::App& app, const std::string& footer) {
  app.formatter(std::make_shared<HelpLayout>());
  app.get_formatter()->column_width(26);
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.footer(footer);
}

Result Parse(CLI::App& app, int argc, const char* const* argv) {
  Result result;
  try {
    // CallForHelp derives from ParseError in CLI11, so it has to be caught first, or -h would be
    // reported as an error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    result.outcome = Outcome::Help;
  } catch (const CLI::ParseError& e) {
    result.outcome = Outcome::Error;
    result.error = e.what();
  }
  return result;
}

int Finish(const Result& result, const std::string& program, const std::string& help, std::ostream& out,
           std::ostream& err) {
  if (result.outcome == Outcome::Help) {
    out << help;
    return 0;
  }
  err << program << ": " << result.error << "\n"
      << "Run '" << program << " --help' for the options.\n";
  return kExitBadArguments;
}

bool ReadDecimal(const std::string& text, long low, long high, long* value) {
  if (text.empty()) return false;
  // strtol on its own would accept leading blanks and a sign, so every character is checked first.
  // This rejects " 1", "+1", "-1" and "0x10".
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  // strtol sets errno only on overflow, so it is cleared first. For example,
  // "99999999999999999999" gives ERANGE and is rejected, and *value is left unchanged.
  errno = 0;
  const long read = std::strtol(text.c_str(), nullptr, 10);
  if (errno != 0 || read < low || read > high) return false;
  *value = read;
  return true;
}

CLI::Option* AddValue(CLI::App& app, const std::string& name, const std::string& valueName,
                      const std::string& description, ValueReader read) {
  const std::string flag = "--" + name;
  CLI::Option* option = app.add_option_function<std::string>(
      flag,
      [flag, read](const std::string& value) {
        const std::string error = read(value);
        // CLI11 joins the name and the message as "--count 0: expected ...". An empty value is
        // shown as '' so the message does not read "--word : ...".
        if (!error.empty()) throw CLI::ValidationError(flag + " " + (value.empty() ? "''" : value), error);
      },
      description);
  option->type_name(valueName);
  return option;
}

CLI::Option* AddText(CLI::App& app, const std::string& name, const std::string& valueName,
                     const std::string& description, std::string* target) {
  return AddValue(app, name, valueName, description, [target](const std::string& value) -> std::string {
    // An empty value is refused and leaves *target unchanged.
    if (value.empty()) return "expected a value, not an empty text";
    *target = value;
    return "";
  });
}

}  // namespace orv::cli
