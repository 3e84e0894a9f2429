#pragma once
// A writer run in a child process of its own, as the crash tests need it: the child tells the
// test through a pipe how far it got, and the test kills it with SIGKILL right after a point
// the child reported, so where the kill lands follows what the writer did and never how fast
// the machine happens to be.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace movarix::test {

// One report of the writer: a number, and a text where it has something to say.
struct WriterReport {
  int value = 0;
  QByteArray text;
};

// The writer's end of the pipe, in the child.
class Reporter {
 public:
  explicit Reporter(int fd) : fd_(fd) {}
  // A writer that cannot report has lost the test: it ends with code 4.
  void operator()(int value, const QByteArray& text = {}) const {
    const std::int32_t header[2] = {value, static_cast<std::int32_t>(text.size())};
    QByteArray message(reinterpret_cast<const char*>(header), sizeof header);
    message += text;
    if (write(fd_, message.constData(), size_t(message.size())) != message.size()) _exit(4);
  }

 private:
  int fd_;
};

// Reads exactly size bytes; false at the end of the pipe.
inline bool readFully(int fd, void* data, size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = read(fd, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= size_t(got);
  }
  return true;
}

// The next report from the pipe's reading end; false once the writer has gone.
inline bool readReport(int fd, WriterReport* report) {
  std::int32_t header[2];
  if (!readFully(fd, header, sizeof header) || header[1] < 0) return false;
  report->value = header[0];
  report->text.resize(header[1]);
  return readFully(fd, report->text.data(), size_t(header[1]));
}

// How long a writer may go without a report before the test gives up on it: only a guard
// against a hung writer hanging the test, never a wait for something to happen.
constexpr int kWriterSilenceLimitMs = 60000;

enum class Next { Report, End, Silence };

// Waits for the next report: Report when one came, End when the writer has gone, Silence when
// none came within kWriterSilenceLimitMs.
inline Next nextReport(int fd, WriterReport* report) {
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, kWriterSilenceLimitMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) return Next::Silence;
    return readReport(fd, report) ? Next::Report : Next::End;
  }
}

// What the child runs; it may end with _exit(code) of its own, and exits 0 when it returns.
using Writer = std::function<void(const Reporter& report)>;
// Asked after each report with every report so far: whether to kill the writer now.
using KillPoint = std::function<bool(const std::vector<WriterReport>& reports)>;

namespace detail {

// Runs writer in a forked child and reads its reports as they come. With a kill point, kills
// the child with SIGKILL right after the first report the point accepts and expects it to die
// of that signal; without one, expects it to end by itself with code 0. The reports the child
// made before it was gone are all in *reports. A writer that falls silent is killed and the run
// fails.
inline ::testing::AssertionResult runWriter(const Writer& writer, const KillPoint& killAt,
                                            std::vector<WriterReport>* reports) {
  reports->clear();
  int fds[2];
  // Close-on-exec: a program another thread starts meanwhile keeps no end of the pipe open.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return ::testing::AssertionFailure() << "no pipe: " << std::strerror(errno);
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return ::testing::AssertionFailure() << "cannot fork: " << std::strerror(errno);
  }
  if (pid == 0) {
    close(fds[0]);
    writer(Reporter(fds[1]));
    _exit(0);
  }
  close(fds[1]);
  bool killed = false;
  Next next = Next::Report;
  WriterReport report;
  while (!killed && (next = nextReport(fds[0], &report)) == Next::Report) {
    reports->push_back(report);
    killed = killAt && killAt(*reports);
  }
  const bool silent = next == Next::Silence;
  if (killed || silent) kill(pid, SIGKILL);
  // What the writer reported before the kill took effect; the pipe ends with the writer.
  while (readReport(fds[0], &report)) reports->push_back(report);
  close(fds[0]);
  int status = 0;
  pid_t reaped;
  while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (reaped != pid) return ::testing::AssertionFailure() << "the writer cannot be reaped";
  if (silent) {
    return ::testing::AssertionFailure()
           << "the writer reported nothing for a minute, after " << reports->size() << " reports";
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (killAt ? WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL : code == 0) {
    return ::testing::AssertionSuccess();
  }
  if (WIFSIGNALED(status)) {
    return ::testing::AssertionFailure() << "the writer died of signal " << WTERMSIG(status);
  }
  return ::testing::AssertionFailure() << "the writer stopped by itself, code " << code;
}

}  // namespace detail

// Forks a child that runs writer, kills it with SIGKILL right after the first report for
// which killAt holds, reaps it and checks that it died of SIGKILL. *reports holds every report
// it made, those made between the chosen one and the kill included.
inline ::testing::AssertionResult killWriterAt(const Writer& writer, const KillPoint& killAt,
                                               std::vector<WriterReport>* reports) {
  return detail::runWriter(writer, killAt, reports);
}

// As killWriterAt, but the writer runs to its end and must exit with code 0.
inline ::testing::AssertionResult runWriterToEnd(const Writer& writer,
                                                 std::vector<WriterReport>* reports) {
  return detail::runWriter(writer, nullptr, reports);
}

}  // namespace movarix::test
