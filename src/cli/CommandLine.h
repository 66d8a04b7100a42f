// The one command-line style of tevo-launcher, tevo-pack and tevo-cdn, on CLI11: `--opt value` and
// `--opt=value`, `--version`, a `--help` that shows every option with its default and ends with the
// exit statuses, and a bad command line that exits 2 with one clear line on stderr.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#ifndef TEVO_VERSION
#error "TEVO_VERSION is set by CMake from the project's version"
#endif

namespace tevo::cli {

constexpr int kBadUsage = 2;

// Gives `app` (and the subcommands added after this call) the shared flags, defaults and footer.
// `exitStatuses` lists one status a line, e.g. "  0  done\n  2  bad command line".
inline void Setup(CLI::App& app, const std::string& exitStatuses) {
  app.allow_extras();  // what no option takes is reported in the program's words, see Parse
  app.set_version_flag("--version", app.get_name() + " " TEVO_VERSION, "print the version and exit");
  app.set_help_flag("-h,--help", "show this text and exit");
  // An option given twice takes its last value, as the hand-written parsers did; repeatable ones
  // (a list) keep every value.
  app.option_defaults()->always_capture_default()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.get_formatter()->column_width(30);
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
