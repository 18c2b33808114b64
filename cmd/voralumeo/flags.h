// Command-line flags: each written with one or two leading hyphens; a value follows after "=" or as
// the next argument (switches take only the "=" form); parsing stops at the first argument that is
// not a flag, or after "--".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumeo::cli {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  void Switch(std::string name, bool* target, std::string help);
  void Int(std::string name, int* target, std::string help);
  void Text(std::string name, std::string* target, std::string help);

  enum class Outcome { Ok, Help, Error };
  // Parses args (without the program name); on Error, error holds the parser's message.
  Outcome Parse(const std::vector<std::string>& args, std::string* error);

  // The list of flags with their help texts.
  std::string Usage() const;

 private:
  enum class Kind { Switch, Int, Text };
  struct Flag {
    std::string name;
    Kind kind;
    void* target;
    std::string help;
  };
  const Flag* find(std::string_view name) const;

  std::string program_;
  std::vector<Flag> flags_;
};

}  // namespace lumeo::cli
