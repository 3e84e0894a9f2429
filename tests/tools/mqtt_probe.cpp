// Holds an MQTT channel to the broker on 127.0.0.1 at the port given, says "ready" once the
// broker has acknowledged every state, and then waits for its standard input to close. A test
// kills it there, so that the broker sees the connection die without a clean end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "outlets/mqtt_channel.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mqtt-probe PORT TOPIC\n";
    return 2;
  }
  movarix::MqttConfig config;
  config.url = QStringLiteral("mqtt://127.0.0.1:") + QString::fromUtf8(argv[1]);
  config.topic = QString::fromUtf8(argv[2]);
  movarix::MqttChannel channel(config, {});
  channel.publishArmed(true);
  // Polls the channel's own state (it has no event to wait on); the test's deadline bounds it.
  for (;;) {
    const movarix::MqttStatus status = channel.status();
    if (status.connected && status.waiting == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
