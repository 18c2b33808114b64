/*
 * Keeps a table of named flags, each with a kind and an untyped pointer to the caller's variable,
 * and fills those variables from an argument list. The typed registration methods set kind and
 * pointer together, and Parse relies on that pair when it casts the pointer back. The variables
 * must therefore outlive the parsing. Usage prints the same table as help text.
 */
#include "flags.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace lumeo::cli {

void FlagSet::Switch(std::string name, bool* target, std::string help) {
  flags_.push_back({std::move(name), Kind::Switch, target, std::move(help)});
}
void FlagSet::Int(std::string name, int* target, std::string help) {
  flags_.push_back({std::move(name), Kind::Int, target, std::move(help)});
}
void FlagSet::Text(std::string name, std::string* target, std::string help) {
  flags_.push_back({std::move(name), Kind::Text, target, std::move(help)});
}

const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const auto& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

namespace {

bool parseSwitch(std::string_view v, bool* out) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
    if (v == t) return *out = true, true;
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
    if (v == f) return *out = false, true;
  return false;
}

// Leaves *out alone unless the whole text is a number that fits an int: "12x" stops early and an
// overflow sets ec, so both fail.
bool parseInt(std::string_view v, int* out) {
  std::string_view digits = v;
  // std::from_chars takes a minus sign but no plus, so "+7" is cut to "7" first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  int n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  *out = n;
  return true;
}

}  // namespace

// Values are stored as they are read, so flags before a faulty one have already changed their
// targets when Error comes back.
FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args, std::string* error) {
  for (size_t i = 0; i < args.size(); i++) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') return Outcome::Ok;
    size_t hyphens = a[1] == '-' ? 2 : 1;
    if (hyphens == 2 && a.size() == 2) return Outcome::Ok;  // "--" ends the flags
    std::string_view name = a.substr(hyphens);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      *error = fmt::format("bad flag syntax: {}", a);
      return Outcome::Error;
    }
    std::string_view value;
    bool hasValue = false;
    // Only the first "=" splits: "--open=a=b" gives the name "open" and the value "a=b".
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const Flag* f = find(name);
    if (!f) {
      // Reached only when no flag of that name is registered, so a program can define its own "h"
      // or "help".
      if (name == "h" || name == "help") return Outcome::Help;
      *error = fmt::format("flag provided but not defined: -{}", name);
      return Outcome::Error;
    }
    if (f->kind == Kind::Switch) {
      bool* t = static_cast<bool*>(f->target);
      if (!hasValue) {
        *t = true;
      } else if (!parseSwitch(value, t)) {
        *error = fmt::format("invalid boolean value \"{}\" for -{}: parse error", value, name);
        return Outcome::Error;
      }
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        *error = fmt::format("flag needs an argument: -{}", name);
        return Outcome::Error;
      }
      // The next argument is taken whatever it looks like: "-open -agent" stores "-agent" as the
      // text and sets no switch.
      value = args[++i];
    }
    if (f->kind == Kind::Int) {
      if (!parseInt(value, static_cast<int*>(f->target))) {
        *error = fmt::format("invalid value \"{}\" for flag -{}: parse error", value, name);
        return Outcome::Error;
      }
    } else {
      *static_cast<std::string*>(f->target) = std::string(value);
    }
  }
  return Outcome::Ok;
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out = fmt::format("Usage of {}:\n", program_);
  for (const Flag* f : sorted) {
    const char* kind = f->kind == Kind::Int ? " int" : f->kind == Kind::Text ? " string" : "";
    out += fmt::format("  -{}{}\n    \t{}\n", f->name, kind, f->help);
  }
  return out;
}

}  // namespace lumeo::cli
