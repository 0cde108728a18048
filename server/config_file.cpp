#include "server/config_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include <toml++/toml.h>

#include "protocol/fields.h"
#include "server/config_bounds.h"
#include "server/options.h"

namespace orv::server {
namespace {

const ServerOption* FindOption(const std::string& key) {
  for (const ServerOption& option : ServerOptionTable()) {
    if (key == option.name) return &option;
  }
  return nullptr;
}

const char* KindWanted(OptionKind kind) {
  switch (kind) {
    case OptionKind::Number: return "a number";
    case OptionKind::Text: return "a string in quotes";
    case OptionKind::Flag: return "true or false";
  }
  return "";
}

// The value as the option's text form, as the command line would give it;
// false when the TOML value is of another kind.
bool AsOptionText(const toml::node& node, OptionKind kind, std::string* text) {
  switch (kind) {
    case OptionKind::Number:
      if (const auto* integer = node.as_integer()) {
        *text = std::to_string(integer->get());
        return true;
      }
      if (const auto* real = node.as_floating_point()) {
        std::ostringstream out;
        out.precision(17);
        out << real->get();
        *text = out.str();
        return true;
      }
      return false;
    case OptionKind::Text:
      if (const auto* string = node.as_string()) {
        *text = string->get();
        return true;
      }
      return false;
    case OptionKind::Flag:
      if (const auto* flag = node.as_boolean()) {
        *text = flag->get() ? "true" : "false";
        return true;
      }
      return false;
  }
  return false;
}

constexpr std::size_t kMaxShownValueChars = 40;   // of an unquoted value quoted back in an error
constexpr std::size_t kMaxShownErrorChars = 200;  // of the parser's own description
constexpr char kBlanks[] = " \t";

// Text from the file or the parser as one line: control bytes (a line end
// among them) as escapes, and no longer than `most` characters.
std::string OneLine(const std::string& text, std::size_t most) {
  std::string out;
  for (const char c : text.substr(0, most)) {
    if (!protocol::IsControlByte(c)) {
      out += c;
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    out += escaped;
  }
  if (text.size() > most) out += "...";
  return out;
}

std::string Trim(const std::string& text) {
  const std::size_t start = text.find_first_not_of(kBlanks);
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

// Line `number` (1-based) of `text`, without its line end.
std::string LineOf(const std::string& text, std::size_t number) {
  std::size_t start = 0;
  for (std::size_t line = 1; line < number; ++line) {
    start = text.find('\n', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  std::string line = text.substr(start, text.find('\n', start) - start);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Whether `value` alone reads as a TOML value; kept within the bounds too.
bool IsTomlValue(const std::string& value) {
  const std::string probe = "v = " + value + "\n";
  if (FindConfigBoundsFault(probe)) return false;
  try {
    (void)toml::parse(probe, std::string());
    return true;
  } catch (const toml::parse_error&) {
    return false;
  }
}

// For a line "KEY = VALUE" whose VALUE is no TOML value at all (Friday, yes,
// 127.0.0.1, unquoted), what the key wanted, naming the key: the parser's own
// word for it ("Error while parsing boolean") misleads. Empty for any other
// fault of the line. `knownBad`: the value is known to be none already.
std::string UnquotedValueFault(const std::string& line, bool knownBad) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return "";
  const std::string key = Trim(line.substr(0, equals));
  const std::string value = Trim(line.substr(equals + 1, line.find('#', equals) - equals - 1));
  if (key.empty() || key.find_first_not_of(kTomlBareKeyChars) != std::string::npos) return "";
  if (value.empty() || std::string_view("\"'[{").find(value[0]) != std::string_view::npos) return "";
  if (!knownBad && IsTomlValue(value)) return "";  // the fault is elsewhere on the line
  const ServerOption* option = FindOption(key);
  if (option == nullptr) return key + ": unknown key";
  if (IsSecretOption(key)) return key + ": expected " + KindWanted(option->kind);
  return key + ": expected " + KindWanted(option->kind) + ", not " + OneLine(value, kMaxShownValueChars);
}

// The file's bytes, up to one past the size bound (the bound is judged with
// the others). Anything but a regular file is refused: a directory would
// read as an empty file, a FIFO would block.
bool ReadWhole(const std::string& path, std::string* text, std::string* error) {
  std::error_code code;
  const std::filesystem::file_status status = std::filesystem::status(path, code);
  if (code) {
    *error = path + ": cannot be read (" + code.message() + ")";
    return false;
  }
  if (std::filesystem::is_directory(status)) {
    *error = path + ": is a directory, not a configuration file";
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    *error = path + ": not a regular file";
    return false;
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read (" + (errno != 0 ? std::strerror(errno) : "unknown reason") + ")";
    return false;
  }
  text->assign(kMaxConfigBytes + 1, '\0');
  in.read(text->data(), static_cast<std::streamsize>(text->size()));
  if (in.bad()) {
    *error = path + ": cannot be read";
    return false;
  }
  text->resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

std::string Where(const std::string& path, const toml::source_region& source) {
  return path + ":" + std::to_string(source.begin.line);
}

}  // namespace

bool LoadConfigFile(const std::string& path, ServerSettings* settings, std::string* error) {
  std::string text;
  if (!ReadWhole(path, &text, error)) return false;
  return ApplyConfigText(text, path, settings, error);
}

namespace {

// The text as a TOML table, once it keeps the bounds; false with *error
// naming the line and the fault.
bool ParseConfigText(const std::string& text, const std::string& path, toml::table* table, std::string* error) {
  if (const std::optional<ConfigBoundsFault> fault = FindConfigBoundsFault(text)) {
    const std::string unquoted =
        fault->outsideQuotes ? UnquotedValueFault(LineOf(text, static_cast<std::size_t>(fault->line)), true) : "";
    *error = path + (fault->line > 0 ? ":" + std::to_string(fault->line) : "") + ": " +
             (unquoted.empty() ? fault->what : unquoted);
    return false;
  }
  try {
    *table = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    const std::string unquoted = UnquotedValueFault(LineOf(text, e.source().begin.line), false);
    *error = Where(path, e.source()) + ": " +
             (unquoted.empty() ? OneLine(std::string(e.description()), kMaxShownErrorChars) : unquoted);
    return false;
  }
  return true;
}

}  // namespace

bool ApplyConfigText(const std::string& text, const std::string& path, ServerSettings* settings,
                     std::string* error) {
  toml::table table;
  if (!ParseConfigText(text, path, &table, error)) return false;
  // In the file's order, so the first fault is the one named.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [key, node] : table) entries.emplace_back(&key, &node);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first->source().begin.line < b.first->source().begin.line; });
  for (const auto& [key, node] : entries) {
    const std::string name(key->str());
    const std::string where = Where(path, key->source()) + ": " + OneLine(name, kMaxShownValueChars) + ": ";
    const ServerOption* option = FindOption(name);
    if (option == nullptr) {
      *error = where + "unknown key";
      return false;
    }
    std::string value;
    if (!AsOptionText(*node, option->kind, &value)) {
      *error = where + "expected " + KindWanted(option->kind);
      return false;
    }
    const std::string fault = option->apply(value, settings);
    if (!fault.empty()) {
      *error = where + fault;
      return false;
    }
  }
  return true;
}

bool ReadConfigValues(const std::string& path, const std::vector<std::pair<std::string, OptionKind>>& wanted,
                      std::map<std::string, std::string>* values, std::string* error) {
  std::string text;
  toml::table table;
  if (!ReadWhole(path, &text, error) || !ParseConfigText(text, path, &table, error)) return false;
  for (const auto& [name, kind] : wanted) {
    const toml::node* node = table.get(name);
    if (node == nullptr) continue;
    std::string value;
    if (!AsOptionText(*node, kind, &value)) {
      *error = Where(path, node->source()) + ": " + name + ": expected " + KindWanted(kind);
      return false;
    }
    (*values)[name] = value;
  }
  return true;
}

}  // namespace orv::server
