/*
 * Reads the two shared files and answers lookups in them. loadSharedConfig finds the paths, reads
 * and parses each file and merges the results, so the keys of one profile may come from both.
 * Callers then take a profile by name and read its keys through sectionValue. Nothing is cached:
 * each load reads the files again.
 */
#include "aws/credentials/files.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

namespace vorlis::aws {
namespace {

// '\r' counts as space so that files with CRLF line ends parse the same, since parseIni splits at
// '\n' only.
constexpr std::string_view kSpace = " \t\r\v\f";

std::string_view trim(std::string_view s) {
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

// Removes a comment: '#' or ';' at the start or after white space.
std::string_view stripComment(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    // The white space before the mark is required so that a value may contain the mark: "a#b"
    // stays whole, while "a #b" is cut to "a ".
    if ((line[i] == '#' || line[i] == ';') && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t'))
      return line.substr(0, i);
  }
  return line;
}

bool indented(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

Result<std::string> readOptionalFile(const std::filesystem::path& path, std::string_view what) {
  // A missing file is an empty one; a file that cannot be looked at (a directory on the way that
  // may not be searched) is an error, not a silently empty configuration.
  std::error_code ec;
  bool exists = std::filesystem::exists(path, ec);
  if (ec) return fail("read the shared AWS {} file {}: {}", what, path.string(), ec.message());
  if (!exists) return std::string();
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("read the shared AWS {} file {}: cannot open it", what, path.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail("read the shared AWS {} file {}: read failed", what, path.string());
  return text.str();
}

}  // namespace

IniFile parseIni(std::string_view text) {
  IniFile out;
  IniSection* section = nullptr;
  std::string lastKey;    // the key a continuation line belongs to
  bool nesting = false;   // the last key had an empty value: indented lines are nested keys
  std::string nestedKey;  // the last nested key, for its own continuation lines
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::string_view line = stripComment(raw);
    std::string_view content = trim(line);
    if (content.empty()) continue;
    if (!indented(line) && content.front() == '[') {
      auto close = content.find(']');
      if (close == std::string_view::npos) {
        // Without a current section the keys that follow are skipped until the next valid header,
        // rather than added to the section before.
        section = nullptr;
        continue;
      }
      // A repeated header returns to the same section, where later keys overwrite earlier ones.
      // The pointer stays valid as sections are added, because std::map does not move its
      // elements.
      section = &out.sections[std::string(trim(content.substr(1, close - 1)))];
      lastKey.clear();
      nesting = false;
      continue;
    }
    if (section == nullptr) continue;
    if (indented(line) && !lastKey.empty()) {
      auto eq = content.find('=');
      if (nesting && eq != std::string_view::npos) {
        nestedKey = lastKey + "." + std::string(trim(content.substr(0, eq)));
        (*section)[nestedKey] = std::string(trim(content.substr(eq + 1)));
      } else if (nesting && !nestedKey.empty()) {
        (*section)[nestedKey] += "\n" + std::string(content);
      } else if (!nesting) {
        // After a key with a value the whole line is appended, even if it contains '=': "a = 1"
        // followed by an indented "b = 2" gives a the value "1\nb = 2".
        std::string& value = (*section)[lastKey];
        value += "\n" + std::string(content);
      }
      continue;
    }
    auto eq = content.find('=');
    if (eq == std::string_view::npos) {
      // Clearing the key keeps later indented lines from being joined to a key above this line;
      // they are then parsed as keys themselves.
      lastKey.clear();
      continue;
    }
    lastKey = std::string(trim(content.substr(0, eq)));
    std::string value(trim(content.substr(eq + 1)));
    nesting = value.empty();
    nestedKey.clear();
    (*section)[lastKey] = std::move(value);
  }
  return out;
}

const IniSection* SharedConfig::profile(std::string_view name) const {
  auto it = profiles.find(name);
  return it == profiles.end() ? nullptr : &it->second;
}

SharedConfig mergeSharedConfig(const IniFile& config, const IniFile& credentials) {
  SharedConfig out;
  auto prefixed = [](std::string_view header, std::string_view prefix) -> std::optional<std::string> {
    // The size test leaves at least one character in rest, so front() is valid. "profile dev"
    // gives "dev", while "profiles dev" is no match.
    if (header.size() <= prefix.size() || header.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = header.substr(prefix.size());
    if (rest.front() != ' ' && rest.front() != '\t') return std::nullopt;
    return std::string(trim(rest));
  };
  // The map is iterated in sorted order, so "default" comes before "profile default" wherever they
  // stand in the file, and the later assignment wins.
  for (const auto& [header, section] : config.sections) {
    if (header == "default") {
      for (const auto& [k, v] : section)
        out.profiles["default"].insert_or_assign(k, v);
    } else if (auto name = prefixed(header, "profile")) {
      // `[profile default]` wins over `[default]` in the config file, as in the SDKs.
      for (const auto& [k, v] : section)
        out.profiles[*name].insert_or_assign(k, v);
    } else if (auto session = prefixed(header, "sso-session")) {
      out.ssoSessions[*session] = section;
    } else if (auto services = prefixed(header, "services")) {
      out.services[*services] = section;
    }
  }
  // Headers here are profile names as they stand, with no prefix removed. Assigning key by key
  // after the config file gives this file precedence, yet keeps the keys that only the config file
  // has.
  for (const auto& [header, section] : credentials.sections) {
    for (const auto& [k, v] : section)
      out.profiles[header].insert_or_assign(k, v);
  }
  return out;
}

std::filesystem::path homeDirectory(const EnvLookup& env) {
  return std::filesystem::path(env("HOME").value_or(""));
}

std::filesystem::path expandHome(std::string_view path, const EnvLookup& env) {
  if (path == "~") return homeDirectory(env);
  // substr(2) drops the slash too, because joining a path that starts with '/' would discard the
  // home directory. A form such as "~user/x" is not expanded.
  if (path.starts_with("~/")) return homeDirectory(env) / std::string(path.substr(2));
  return std::filesystem::path(std::string(path));
}

SharedFilePaths sharedFilePaths(const EnvLookup& env) {
  SharedFilePaths paths;
  auto config = env("AWS_CONFIG_FILE");
  auto credentials = env("AWS_SHARED_CREDENTIALS_FILE");
  paths.config =
      config && !config->empty() ? expandHome(*config, env) : homeDirectory(env) / ".aws" / "config";
  paths.credentials = credentials && !credentials->empty() ? expandHome(*credentials, env)
                                                           : homeDirectory(env) / ".aws" / "credentials";
  return paths;
}

Result<SharedConfig> loadSharedConfig(const EnvLookup& env) {
  SharedFilePaths paths = sharedFilePaths(env);
  VORLIS_ASSIGN(std::string config, readOptionalFile(paths.config, "config"));
  VORLIS_ASSIGN(std::string credentials, readOptionalFile(paths.credentials, "credentials"));
  return mergeSharedConfig(parseIni(config), parseIni(credentials));
}

std::string selectedProfileName(const EnvLookup& env) {
  auto name = env("AWS_PROFILE");
  return name && !name->empty() ? *name : std::string("default");
}

// Needed beside selectedProfileName, which returns "default" both when the variable is unset and
// when it is set to "default".
bool profileExplicitlySelected(const EnvLookup& env) {
  auto name = env("AWS_PROFILE");
  return name && !name->empty();
}

std::optional<std::string> sectionValue(const IniSection* section, std::string_view key) {
  // A null section is accepted so that the result of SharedConfig::profile can be passed on
  // without a check.
  if (section == nullptr) return std::nullopt;
  auto it = section->find(key);
  if (it == section->end() || it->second.empty()) return std::nullopt;
  return it->second;
}

}  // namespace vorlis::aws
