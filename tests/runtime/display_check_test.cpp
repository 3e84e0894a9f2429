// Whether the program can reach a display, decided before Qt would abort the process.

#include <gtest/gtest.h>

#include <QByteArray>

#include "runtime/desktop_services.h"

namespace movarix {
namespace {

// Sets the three variables for one case and puts them back afterwards.
class DisplayEnvironment {
 public:
  // Each variable's value and whether it was set are saved separately, because an empty variable
  // and an unset one differ; the destructor restores exactly that state.
  DisplayEnvironment(const char* platform, const char* display, const char* wayland) {
    for (int i = 0; i < 3; ++i) {
      saved_[i] = qgetenv(kNames[i]);
      wasSet_[i] = qEnvironmentVariableIsSet(kNames[i]);
    }
    set(0, platform);
    set(1, display);
    set(2, wayland);
  }
  ~DisplayEnvironment() {
    for (int i = 0; i < 3; ++i) {
      if (wasSet_[i]) {
        qputenv(kNames[i], saved_[i]);
      } else {
        qunsetenv(kNames[i]);
      }
    }
  }

 private:
  // A null value unsets the variable, while an empty string sets it to empty.
  static void set(int i, const char* value) {
    if (value) {
      qputenv(kNames[i], value);
    } else {
      qunsetenv(kNames[i]);
    }
  }
  static constexpr const char* kNames[3] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
  QByteArray saved_[3];
  bool wasSet_[3] = {};
};

TEST(MissingDisplay, OnlyWhenNoChosenPlatformCanBeReached) {
  struct Case {
    const char* platform;
    const char* display;
    const char* wayland;
    const char* argument;  // a "-platform" argument, if any
    bool missing;
  };
  // Empty strings count as unset. Offscreen and minimal need no display. "wayland" with only
  // DISPLAY is missing, while "wayland;xcb" is reachable through xcb. A -platform argument
  // overrides the variable in both directions.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, true},
      {"", "", "", nullptr, true},
      {nullptr, ":0", nullptr, nullptr, false},
      {nullptr, nullptr, "wayland-0", nullptr, false},
      {"xcb", nullptr, nullptr, nullptr, true},
      {"xcb", nullptr, "wayland-0", nullptr, true},
      {"xcb", ":1", nullptr, nullptr, false},
      {"wayland", ":1", nullptr, nullptr, true},
      {"wayland;xcb", ":1", nullptr, nullptr, false},
      {"offscreen", nullptr, nullptr, nullptr, false},
      {"minimal", nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, nullptr, "offscreen", false},
      {"offscreen", nullptr, nullptr, "xcb", true},
  };
  for (const Case& c : cases) {
    DisplayEnvironment env(c.platform, c.display, c.wayland);
    const char* argv[] = {"movarix", "-platform", c.argument, nullptr};
    // When a case has no argument, argc of 1 hides the -platform pair; argv ends with a null
    // entry.
    const int argc = c.argument ? 3 : 1;
    const QString message = missingDisplayMessage(argc, argv);
    EXPECT_EQ(!message.isEmpty(), c.missing)
        << (c.platform ? c.platform : "(unset)") << " " << (c.display ? c.display : "(unset)")
        << " " << (c.argument ? c.argument : "");
    // The message must be a single line that names the xvfb-run command.
    if (c.missing) {
      EXPECT_FALSE(message.contains(u'\n'));
      EXPECT_TRUE(message.contains(QStringLiteral("xvfb-run -a movarix")));
    }
  }
}

}  // namespace
}  // namespace movarix
