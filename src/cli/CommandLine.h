// The one command-line style of tevo-launcher, tevo-pack and tevo-cdn, on CLI11: `--opt value` and
// `--opt=value`, `--version`, a `--help` that shows every option with its default and ends with the
// exit statuses, and a bad command line that exits 2 with one clear line on stderr.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#ifndef TEVO_VERSION
#error "TEVO_VERSION is set by CMake from the project's version"
#endif

namespace tevo::cli {

constexpr int kBadUsage = 2;

// The help's layout: one usage block (the program's own line, when it has one, instead of the one
// CLI11 would make), then the description, the options and the footer. A value is shown by its
// plain name and its default (`--port PORT=0`); the parser's type and range notes are left out,
// since each option's text says what it takes.
class Formatter : public CLI::Formatter {
 public:
  explicit Formatter(std::string usage = {}) : m_usage(std::move(usage)) { column_width(30); }

  std::string make_usage(const CLI::App* app, std::string name) const override {
    if (m_usage.empty()) return CLI::Formatter::make_usage(app, std::move(name));
    return m_usage + "\n";
  }

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return CLI::Formatter::make_help(app, std::move(name), mode);
    std::string out = make_usage(app, name);
    if (const std::string description = make_description(app); !description.empty()) out += "\n" + description;
    out += make_positionals(app) + make_groups(app, mode) + make_subcommands(app, mode) + "\n" + make_footer(app);
    return out;
  }

  std::string make_option_opts(const CLI::Option* opt) const override {
    if (!opt->get_option_text().empty() || opt->get_type_size() == 0) return CLI::Formatter::make_option_opts(opt);
    std::string out;
    std::string type = opt->get_type_name();
    type = type.substr(0, type.find(':'));  // "N:INT in [0 - 65535]": the name alone
    if (!type.empty()) out += " " + type;
    const std::string value = opt->get_default_str();
    if (!value.empty() && value != "[]") out += "=" + value;
    if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out += " ...";
    if (opt->get_required()) out += " REQUIRED";
    return out;
  }

 private:
  std::string m_usage;
};

// Makes `usage` ("usage: PROGRAM ...", one line or more) the one usage block of `app`'s help.
inline void SetUsage(CLI::App& app, std::string usage) { app.formatter(std::make_shared<Formatter>(std::move(usage))); }

// Gives `app` (and the subcommands added after this call) the shared flags, defaults and footer.
// `exitStatuses` lists one status a line, e.g. "  0  done\n  2  bad command line". A description
// that starts with a "usage: " line gives the help its usage block.
inline void Setup(CLI::App& app, const std::string& exitStatuses) {
  if (std::string description = app.get_description(); description.starts_with("usage: ")) {
    const std::size_t end = description.find("\n\n");  // a usage may take several lines
    SetUsage(app, description.substr(0, end));
    description = end == std::string::npos ? std::string() : description.substr(end + 1);
    description.erase(0, description.find_first_not_of('\n'));
    while (!description.empty() && description.back() == '\n') description.pop_back();
    app.description(description);
  } else {
    app.formatter(std::make_shared<Formatter>());
  }
  app.allow_extras();  // what no option takes is reported in the program's words, see Parse
  app.set_version_flag("--version", app.get_name() + " " TEVO_VERSION, "print the version and exit");
  app.set_help_flag("-h,--help", "show this text and exit");
  // An option given twice takes its last value, as the hand-written parsers did; repeatable ones
  // (a list) keep every value.
  app.option_defaults()->always_capture_default()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.footer("exit status:\n" + exitStatuses);
}

// The message for a command line CLI11 refused, in the programs' own words where they had them.
inline std::string Describe(const CLI::Error& error) {
  const std::string what = error.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    const std::size_t colon = what.find(':');
    if (colon != std::string::npos && what.find("missing") != std::string::npos) {
      return what.substr(0, colon) + " needs a value";
    }
  }
  return what;
}

// Says what is wrong with `extra`, the first argument that neither `where` (the program or its
// subcommand) nor any of its options takes.
using Unexpected = std::function<std::string(const CLI::App& where, const std::string& extra)>;

inline std::string UnknownOption(const CLI::App&, const std::string& extra) { return "unknown option " + extra; }

// The first argument left over by the program or the subcommand it ran, and who left it.
inline std::optional<std::pair<const CLI::App*, std::string>> FirstExtra(const CLI::App& app) {
  for (const CLI::App* sub : app.get_subcommands()) {
    if (auto extra = FirstExtra(*sub)) return extra;
  }
  const std::vector<std::string> left = app.remaining();
  if (left.empty()) return std::nullopt;
  return std::make_pair(&app, left.front());
}

// Parses the command line. Returns nothing when the program goes on, else the status to exit
// with: 0 after --help or --version (printed on stdout), 2 after a bad command line.
inline std::optional<int> Parse(CLI::App& app, int argc, char** argv, const Unexpected& unexpected = UnknownOption) {
  const auto bad = [&](const std::string& message) {
    std::cerr << app.get_name() << ": " << message << "\n(see " << app.get_name() << " --help)\n";
    return kBadUsage;
  };
  try {
    app.parse(argc, argv);
    if (auto extra = FirstExtra(app)) return bad(unexpected(*extra->first, extra->second));
    return std::nullopt;
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
  } catch (const CLI::CallForVersion& version) {
    std::cout << version.what() << "\n";
  } catch (const CLI::Error& error) {
    return bad(Describe(error));
  }
  return 0;
}

}  // namespace tevo::cli
