#include "server/config_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <toml++/toml.h>

#include "server/options.h"

namespace orv::server {
namespace {

constexpr std::size_t kMaxConfigBytes = 1 << 20;  // a configuration is a few hundred bytes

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

bool ReadWhole(const std::string& path, std::string* text, std::string* error) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read (" + (errno != 0 ? std::strerror(errno) : "unknown reason") + ")";
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    *error = path + ": cannot be read";
    return false;
  }
  *text = content.str();
  if (text->size() > kMaxConfigBytes) {
    *error = path + ": over " + std::to_string(kMaxConfigBytes) + " bytes, not a configuration";
    return false;
  }
  return true;
}

std::string Where(const std::string& path, const toml::source_region& source) {
  return path + ":" + std::to_string(source.begin.line);
}

}  // namespace

bool LoadConfigFile(const std::string& path, ServerSettings* settings, std::string* error) {
  std::string text;
  if (!ReadWhole(path, &text, error)) return false;
  toml::table table;
  try {
    table = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    std::string description(e.description());
    *error = Where(path, e.source()) + ": " + description;
    return false;
  }
  // In the file's order, so the first fault is the one named.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [key, node] : table) entries.emplace_back(&key, &node);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first->source().begin.line < b.first->source().begin.line; });
  for (const auto& [key, node] : entries) {
    const std::string name(key->str());
    const std::string where = Where(path, key->source()) + ": " + name + ": ";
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

}  // namespace orv::server
