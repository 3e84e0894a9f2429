// The floor of sending pictures to viewers: the JPEG files of a folder, in a loop at the given
// rate, written as one multipart stream to every reader connected to 127.0.0.1, with nothing
// else done. What it spends for N readers less what it spends for none is the bare cost of the
// bytes crossing loopback, which bench/web_viewers.sh sets each page viewer against.
//
// usage: loopback_sender FOLDER FPS   (prints "port N" once it listens; runs until killed)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: loopback_sender FOLDER FPS\n");
    return 2;
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
    if (entry.path().extension() == ".jpg") names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> parts;
  for (const auto& name : names) {
    std::ifstream in(name, std::ios::binary);
    std::string jpeg{std::istreambuf_iterator<char>(in), {}};
    parts.push_back("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                    std::to_string(jpeg.size()) + "\r\n\r\n" + jpeg + "\r\n");
  }
  const double fps = std::atof(argv[2]);
  if (parts.empty() || fps <= 0) {
    std::fprintf(stderr, "no pictures or no rate\n");
    return 2;
  }

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("port %d\n", ntohs(address.sin_port));
  std::fflush(stdout);

  std::mutex mutex;
  std::vector<int> readers;
  std::thread accepting([&] {
    static const char kHeader[] =
        "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=frame\r\n\r\n";
    for (;;) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      char request[4096];
      if (recv(fd, request, sizeof request, 0) <= 0 ||
          send(fd, kHeader, sizeof kHeader - 1, MSG_NOSIGNAL) < 0) {
        close(fd);
        continue;
      }
      std::lock_guard lock(mutex);
      readers.push_back(fd);
    }
  });
  accepting.detach();

  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / fps));
  auto due = std::chrono::steady_clock::now();
  for (std::size_t index = 0;; ++index) {
    const std::string& part = parts[index % parts.size()];
    {
      std::lock_guard lock(mutex);
      std::erase_if(readers, [&](int fd) {
        if (send(fd, part.data(), part.size(), MSG_NOSIGNAL) == ssize_t(part.size())) return false;
        close(fd);
        return true;
      });
    }
    due += period;
    std::this_thread::sleep_until(due);
  }
}
