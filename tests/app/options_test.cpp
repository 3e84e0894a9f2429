#include "app/options.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace movarix {
namespace {

using Outcome = ParsedOptions::Outcome;

TEST(Options, OneParserForEveryOption) {
  QTemporaryDir dir;
  const QString clip = dir.filePath(QStringLiteral("clip.avi"));
  {
    QFile f(clip);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  struct Case {
    QStringList args;
    Outcome outcome;
    int camera;
    QString source;
  };
  const Case cases[] = {
      {{}, Outcome::Run, 1, {}},
      {{"--camera", "3"}, Outcome::Run, 3, {}},
      {{"--camera=2"}, Outcome::Run, 2, {}},
      {{"--source", clip}, Outcome::Run, 1, clip},
      {{"--source", "rtsp://127.0.0.1:8554/cam"}, Outcome::Run, 1, "rtsp://127.0.0.1:8554/cam"},
      {{"--source", "http://127.0.0.1:8080/stream"},
       Outcome::Run,
       1,
       "http://127.0.0.1:8080/stream"},
      {{"--help"}, Outcome::Exit, 1, {}},
      {{"--version"}, Outcome::Exit, 1, {}},
      {{"--bogus"}, Outcome::Error, 1, {}},
      {{"--camera", "0"}, Outcome::Error, 1, {}},
      {{"--camera", "two"}, Outcome::Error, 1, {}},
      {{"--camera"}, Outcome::Error, 1, {}},
      {{"--source", "foo://127.0.0.1/cam"}, Outcome::Error, 1, {}},
      {{"--source", dir.filePath(QStringLiteral("missing.avi"))}, Outcome::Error, 1, {}},
      {{"--source", clip, "--camera", "2"}, Outcome::Error, 1, {}},
      {{"stray"}, Outcome::Error, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const ParsedOptions r = parseOptions(QStringList{QStringLiteral("movarix")} + c.args);
    EXPECT_EQ(r.outcome, c.outcome);
    if (c.outcome == Outcome::Run) {
      EXPECT_EQ(r.options.cameraNumber, c.camera);
      EXPECT_EQ(r.options.source, c.source);
    } else if (c.outcome == Outcome::Error) {
      // One clear line, and the exit code of a bad command line.
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_FALSE(r.message.isEmpty());
      EXPECT_FALSE(r.message.contains(QLatin1Char('\n')));
    } else {
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_FALSE(r.message.isEmpty());
    }
  }
}

}  // namespace
}  // namespace movarix
