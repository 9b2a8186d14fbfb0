#include <gtest/gtest.h>

#include "host/idle/idle_options.h"

namespace {

TEST(IdleOptions, TakesTheTimeoutAndPassesTheSaversOptionsOn) {
  const IdleParse none = ParseIdleOptions({});
  ASSERT_EQ(none.error, "");
  EXPECT_EQ(none.options.timeoutS, 300u);
  EXPECT_EQ(SaverArguments("/usr/bin/kevalo3d", none.options),
            (std::vector<std::string>{"/usr/bin/kevalo3d", "--fullscreen", "--wayland", "--delay",
                                      "34000"}));

  const IdleParse all =
      ParseIdleOptions({"-timeout", "60", "--delay", "0", "--fps", "--no-fps", "--fps"});
  ASSERT_EQ(all.error, "");
  EXPECT_EQ(all.options.timeoutS, 60u);
  EXPECT_EQ(SaverArguments("k", all.options),
            (std::vector<std::string>{"k", "--fullscreen", "--wayland", "--delay", "0", "--fps"}));
  EXPECT_EQ(ParseIdleOptions({"--timeout", "86400"}).options.timeoutS, 86400u);
  EXPECT_EQ(ParseIdleOptions({"--test-timeout", "1"}).options.timeoutS, 1u);
  EXPECT_TRUE(ParseIdleOptions({"--timeout", "x", "--help"}).error != "");
  // --help reads the rest of the line: a mistake there is a usage error.
  EXPECT_TRUE(ParseIdleOptions({"--help", "--timeout", "x"}).error != "");
  EXPECT_TRUE(ParseIdleOptions({"--help", "--frob"}).error != "");
  EXPECT_TRUE(ParseIdleOptions({"--version", "--help", "--fps"}).options.version);
  EXPECT_FALSE(ParseIdleOptions({"--version", "--help", "--fps"}).options.help);
}

TEST(IdleOptions, RefusesWhatItCannotUseInOneLine) {
  // 59 and 86401 lie one step outside the range. The twenty nines exceed 64 bits and must be
  // refused, not wrapped into range.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--timeout", "59"}, "--timeout takes seconds from 60 to 86400, not '59'"},
      {{"--timeout", "86401"}, "--timeout takes seconds from 60 to 86400, not '86401'"},
      {{"--timeout", "-5"}, "--timeout takes seconds from 60 to 86400, not '-5'"},
      {{"--timeout", "99999999999999999999"},
       "--timeout takes seconds from 60 to 86400, not '99999999999999999999'"},
      {{"--timeout", ""}, "--timeout takes seconds from 60 to 86400, not ''"},
      {{"--timeout", "5m"}, "--timeout takes seconds from 60 to 86400, not '5m'"},
      {{"--test-timeout", "0"}, "--test-timeout takes seconds from 1 to 86400, not '0'"},
      {{"--delay", "10000001"}, "--delay takes microseconds from 0 to 10000000, not '10000001'"},
      {{"--delay", "+1"}, "--delay takes microseconds from 0 to 10000000, not '+1'"},
      {{"--timeout"}, "option '--timeout' needs a value"},
      {{"--root"}, "unknown option '--root'"},
      {{"--seed", "3"}, "unknown option '--seed'"},
      {{"300"}, "unexpected argument '300'"},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(ParseIdleOptions(each.args).error, each.error) << each.args[0];
  }
}

}  // namespace
