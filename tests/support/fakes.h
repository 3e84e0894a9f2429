#pragma once
// Fakes of the platform services for tests, and the services wired with them.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <vector>

#include "runtime/free_space.h"
#include "runtime/services.h"
#include "sources/camera_simulated.h"

namespace movarix::test {

// A clock the test moves by hand; it follows real time when following() is set.
class FakeClock : public Clock {
 public:
  std::int64_t uptimeMs() const override { return followReal_ ? now_ + real_.elapsed() : now_; }
  void set(std::int64_t ms) { now_ = ms; }
  void advance(std::int64_t ms) { now_ += ms; }
  // From now on the clock also moves with real time.
  void followRealTime() {
    followReal_ = true;
    real_.start();
  }

 private:
  std::int64_t now_ = 1'000'000;
  bool followReal_ = false;
  QElapsedTimer real_;
};

class FakeUrlOpener : public UrlOpener {
 public:
  bool openUrl(const QUrl& url) override {
    opened.push_back(url);
    return succeed;
  }
  std::vector<QUrl> opened;
  bool succeed = true;
};

class FakeAudio : public AudioOutput {
 public:
  void playWavOnce(const QByteArray& wav) override {
    played.push_back(wav);
    if (onPlay) onPlay();
  }
  std::vector<QByteArray> played;
  std::function<void()> onPlay;  // runs inside the play, as a sound system's callback would
};

class FakeKeyState : public KeyState {
 public:
  std::uint16_t query(int virtualKey) override {
    if (virtualKey != key) return 0;
    std::uint16_t s = state;
    state &= static_cast<std::uint16_t>(~kPressedSinceLastQuery);
    return s;
  }
  // A press as the key-state tracker records it: down now and pressed since the last query.
  void press() { state = kDownNow | kPressedSinceLastQuery; }
  void release() { state &= static_cast<std::uint16_t>(~kDownNow); }
  int key = 32;
  std::uint16_t state = 0;
};

class FakeDialogs : public Dialogs {
 public:
  struct Box {
    QString text;
    QString title;
  };
  void messageBox(const QString& text, const QString& title) override {
    boxes.push_back({text, title});
  }
  // Boxes that do not wait, kept apart from the modal ones.
  void notice(const QString& text, const QString& title) override {
    notices.push_back({text, title});
  }
  std::vector<Box> boxes;
  std::vector<Box> notices;
};

class FakeExit : public ProcessExit {
 public:
  void endProcess(int code) override { codes.push_back(code); }
  std::vector<int> codes;
};

// The notifications shown, in order: the first kKept of them, and how many in all (a soak of a
// day of ticks shows one a minute and would otherwise keep every picture).
class FakeNotifier : public Notifier {
 public:
  static constexpr std::size_t kKept = 100;
  struct Shown {
    QString summary;
    QString body;
    QImage picture;
  };
  void show(const QString& summary, const QString& body, const QImage& picture) override {
    ++count;
    if (shown.size() < kKept) shown.push_back({summary, body, picture});
  }
  std::vector<Shown> shown;
  long long count = 0;
};

// A file system whose free space the test sets; counts how often it was asked.
class FakeFreeSpace : public FreeSpace {
 public:
  std::int64_t freeBytes(const QString& folder) const override {
    ++looks;
    lastFolder = folder;
    return bytes;
  }
  std::int64_t bytes = std::int64_t{1} << 40;
  mutable int looks = 0;
  mutable QString lastFolder;
};

// Every service faked, the simulated camera and a temporary run folder.
struct FakeWorld {
  FakeClock clock;
  FakeUrlOpener urls;
  FakeAudio audio;
  FakeKeyState keys;
  FakeDialogs dialogs;
  FakeExit exit;
  FakeNotifier notifier;
  SimulatedCaptureSystem cameras{clock};
  QTemporaryDir runDir;
  Services services{
      &clock,        &urls,    &audio,        &keys,
      &dialogs,      &exit,    runDir.path(), runDir.filePath(QStringLiteral("debug")),
      runDir.path(), &notifier};
};

// Runs the event loop until the condition holds or the time limit passes; returns the
// condition's final value. The limit is generous: it only guards against a hang.
inline bool waitFor(const std::function<bool()>& condition, int limitMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > limitMs) return condition();
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Runs the event loop for a while.
inline void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace movarix::test
