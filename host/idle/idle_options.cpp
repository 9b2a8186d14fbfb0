#include "host/idle/idle_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "version.h"

namespace {

// A lone "-", a lone "--" and a plain word all give "", while "---x" gives "-x", which matches no
// option and is reported as unknown.
std::string OptionName(const std::string& arg) {
  if (arg.size() >= 3 && arg[0] == '-' && arg[1] == '-') return arg.substr(2);
  if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') return arg.substr(1);
  return "";
}

// Digits only, from `min` to `max`.
bool ParseNumber(const std::string& text, std::uint64_t min, std::uint64_t max,
                 std::uint32_t& value) {
  // Twelve digits stay below 10^12, so strtoull cannot overflow and needs no errno check.
  if (text.empty() || text.size() > 12) return false;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
  if (parsed < min || parsed > max) return false;
  // Written only on success, so a bad value leaves the default standing. The cast loses nothing as
  // long as `max` fits 32 bits.
  value = static_cast<std::uint32_t>(parsed);
  return true;
}

std::string Takes(const std::string& option, const std::string& takes, const std::string& value) {
  return "--" + option + " takes " + takes + ", not '" + value + "'";
}

}  // namespace

IdleParse ParseIdleOptions(const std::vector<std::string>& args) {
  IdleParse result;
  IdleOptions& options = result.options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string name = OptionName(args[i]);
    // The rest of a line with --help or --version is still read: a mistake
    // in it is said, not passed over.
    if (name == "help" || name == "h") {
      options.help = !options.version;
      continue;
    }
    if (name == "version") {
      options.version = !options.help;
      continue;
    }
    if (name == "fps" || name == "no-fps") {
      options.showFps = name == "fps";
      continue;
    }
    // --test-timeout is the tests' way to seconds a user would not choose;
    // it is not in --help.
    const bool takesValue = name == "timeout" || name == "delay" || name == "test-timeout";
    if (!takesValue) {
      result.error = name.empty() ? "unexpected argument '" + args[i] + "'"
                                  : "unknown option '" + args[i] + "'";
      return result;
    }
    if (i + 1 >= args.size()) {
      result.error = "option '" + args[i] + "' needs a value";
      return result;
    }
    const std::string& value = args[++i];
    bool good = true;
    std::string takes;
    if (name == "timeout") {
      good = ParseNumber(value, kMinTimeoutS, kMaxTimeoutS, options.timeoutS);
      takes =
          "seconds from " + std::to_string(kMinTimeoutS) + " to " + std::to_string(kMaxTimeoutS);
    } else if (name == "test-timeout") {
      good = ParseNumber(value, 1, kMaxTimeoutS, options.timeoutS);
      takes = "seconds from 1 to " + std::to_string(kMaxTimeoutS);
    } else {
      good = ParseNumber(value, 0, 10000000, options.delayUs);
      takes = "microseconds from 0 to 10000000";
    }
    if (!good) {
      result.error = Takes(name, takes, value);
      return result;
    }
  }
  return result;
}

// The first element is both the file to execute and the saver's argv[0]. An explicit --wayland
// keeps the saver from falling back to X11.
std::vector<std::string> SaverArguments(const std::string& program, const IdleOptions& options) {
  std::vector<std::string> args = {program, "--fullscreen", "--wayland", "--delay",
                                   std::to_string(options.delayUs)};
  if (options.showFps) args.push_back("--fps");
  return args;
}

std::string IdleUsageText() {
  return "usage: kevalo3d-idle [--timeout SECONDS] [--delay USECS] [--fps | --no-fps]\n"
         "\n"
         "Shows the KEVALO 3D screen saver on every output of the Wayland session once\n"
         "the user has been away for the timeout, and ends it as soon as the user is\n"
         "back, whichever window has the focus. It asks the compositor: ext-idle-notify-v1,\n"
         "KDE's org_kde_kwin_idle or, on GNOME, org.gnome.Mutter.IdleMonitor.\n"
         "\n"
         "  --timeout SECONDS  idle time before the saver shows, 60 to 86400 (default 300)\n"
         "  --delay USECS      the saver's frame period in microseconds (default 34000,\n"
         "                     the shortest: a shorter one runs at 34000)\n"
         "  --fps              the saver shows frames and animation steps per second at\n"
         "                     the bottom left\n"
         "  --no-fps           it does not (the default)\n"
         "  --help             print this summary\n"
         "  --version          print the version\n"
         "Options may start with one dash or two.\n";
}

std::string IdleVersionText() { return "kevalo3d-idle " KEVALO_VERSION_TEXT "\n"; }
