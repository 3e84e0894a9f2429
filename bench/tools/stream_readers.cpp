// Viewers of a multipart picture stream that read and discard what they get, for
// bench/web_viewers.sh: N connections to 127.0.0.1:PORT PATH for SECONDS, then one line with
// the bytes and the pictures read. Where each part carries an "X-Picture-Came: <ns>" header (the
// steady clock when the program's reader had the picture whole), also how long after that the
// part reached this reader: the median and the 99th percentile over every viewer.
//
// usage: stream_readers PORT PATH N SECONDS [COOKIE]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::int64_t steadyNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct Viewer {
  int fd = -1;
  std::string tail;  // the end of the previous read, for a header split across reads
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: stream_readers PORT PATH N SECONDS [COOKIE]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string path = argv[2];
  const int n = std::atoi(argv[3]);
  const double seconds = std::atof(argv[4]);
  const std::string cookie = argc > 5 ? argv[5] : "";
  const std::string request = "GET " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                              (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n";
  std::vector<Viewer> viewers(n);
  for (Viewer& v : viewers) {
    v.fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(v.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        send(v.fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
      std::perror("connect");
      return 1;
    }
  }
  static const char kStamp[] = "X-Picture-Came: ";
  std::vector<double> delaysMs;
  std::int64_t bytes = 0, pictures = 0;
  std::vector<char> buffer(1 << 18);
  std::vector<pollfd> fds(n);
  const std::int64_t end = steadyNs() + std::int64_t(seconds * 1e9);
  while (steadyNs() < end) {
    for (int i = 0; i < n; ++i) fds[i] = {viewers[i].fd, POLLIN, 0};
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (int i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t got = recv(fds[i].fd, buffer.data(), buffer.size(), 0);
      if (got <= 0) {
        std::fprintf(stderr, "a viewer was closed\n");
        return 1;
      }
      const std::int64_t now = steadyNs();
      bytes += got;
      Viewer& v = viewers[i];
      // A stamp counts in the read where its line ends. count() takes the stamps that begin in
      // [begin, beginLimit) and end in [endFrom, limit).
      auto count = [&](const char* begin, const char* beginLimit, const char* endFrom,
                       const char* limit) {
        for (const char* at = begin;;) {
          const char* hit =
              static_cast<const char*>(memmem(at, limit - at, kStamp, sizeof kStamp - 1));
          if (!hit || hit >= beginLimit) return;
          const char* number = hit + sizeof kStamp - 1;
          const char* eol = static_cast<const char*>(memchr(number, '\r', limit - number));
          if (!eol) return;
          if (eol >= endFrom) {
            delaysMs.push_back((now - std::strtoll(number, nullptr, 10)) / 1e6);
            ++pictures;
          }
          at = eol;
        }
      };
      // Stamps begun in the previous read's end and ended in this one, then this read's own.
      const std::string seam = v.tail + std::string(buffer.data(), std::min<ssize_t>(got, 64));
      const char* tailEnd = seam.data() + v.tail.size();
      count(seam.data(), tailEnd, tailEnd, seam.data() + seam.size());
      count(buffer.data(), buffer.data() + got, buffer.data(), buffer.data() + got);
      v.tail.assign(buffer.data() + std::max<ssize_t>(0, got - 64), buffer.data() + got);
    }
  }
  std::sort(delaysMs.begin(), delaysMs.end());
  auto at = [&](double q) {
    return delaysMs.empty() ? 0.0 : delaysMs[std::size_t(q * (delaysMs.size() - 1))];
  };
  std::printf(
      "viewers %d, %.1f MB read, %lld stamped pictures, delay median %.2f ms, p99 %.2f ms\n", n,
      bytes / 1e6, static_cast<long long>(pictures), at(0.5), at(0.99));
  for (Viewer& v : viewers) close(v.fd);
  return 0;
}
