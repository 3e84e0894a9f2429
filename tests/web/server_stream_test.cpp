// The picture stream and the event stream through the real server: the multipart framing
// Safari needs, checked on the bytes; a viewer that does not read skips pictures and holds no
// one else back; the write deadline; the events; logging out closes a session's streams.
#include "web/server_fixture.h"

namespace movarix::test {
namespace {

// A picture whose first bytes say its number, so that a viewer knows which one it got.
QByteArray numbered(int number, qsizetype size) {
  QByteArray bytes(size, char(number & 0x7f));
  const QByteArray head = "picture " + QByteArray::number(number) + ";";
  bytes.replace(0, head.size(), head);
  return bytes;
}
int numberOf(const QByteArray& picture) { return picture.mid(8, picture.indexOf(';') - 8).toInt(); }

// Opens the stream and reads its answer's header.
QByteArray openStream(HttpClient& viewer, quint16 port, const QList<QByteArray>& headers = {}) {
  viewer.send(requestBytes("GET", "/stream.mjpg", port, headers));
  return viewer.readUntil("\r\n\r\n");
}

// Reads one part off the stream, checking its framing byte for byte; returns its body.
QByteArray readPart(HttpClient& viewer, std::int64_t* came = nullptr) {
  const QByteArray head = viewer.readUntil("\r\n\r\n");
  const QRegularExpression form(
      QStringLiteral("^--movarixframe\r\nContent-Type: image/jpeg\r\nContent-Length: (\\d+)\r\n"
                     "X-Picture-Came: (-?\\d+)\r\nX-Picture-Sent: (\\d+)\r\n\r\n$"));
  const QRegularExpressionMatch match = form.match(QString::fromLatin1(head));
  EXPECT_TRUE(match.hasMatch()) << head.toStdString();
  if (!match.hasMatch()) return {};
  if (came) *came = match.captured(2).toLongLong();
  const QByteArray body = viewer.readExactly(match.captured(1).toLongLong());
  EXPECT_EQ(viewer.readExactly(2), "\r\n");
  return body;
}

TEST(ServerStream, PartsAreFramedAsSafariNeeds) {
  PageServer page;
  ASSERT_TRUE(page.start());
  HttpClient viewer(page.port());
  const QByteArray head = openStream(viewer, page.port());
  EXPECT_TRUE(head.startsWith("HTTP/1.1 200 OK\r\n")) << head.toStdString();
  EXPECT_TRUE(
      head.contains("\r\nContent-Type: multipart/x-mixed-replace;boundary=movarixframe\r\n"))
      << head.toStdString();
  EXPECT_TRUE(head.contains("\r\nCache-Control: no-store\r\n"));
  EXPECT_TRUE(head.contains("\r\nX-Content-Type-Options: nosniff\r\n"));
  ASSERT_TRUE(waitFor([&] { return page.server.streamViewers() == 1; }));
  EXPECT_TRUE(page.feed.wanted());

  page.feed.publish(numbered(1, 1000), 111);
  std::int64_t came = 0;
  EXPECT_EQ(readPart(viewer, &came), numbered(1, 1000));
  EXPECT_EQ(came, 111);
  page.feed.publish(numbered(2, 5), 222);
  EXPECT_EQ(readPart(viewer, &came), numbered(2, 5));
  EXPECT_EQ(came, 222);

  // The viewer gone, nobody wants pictures any more.
  viewer.socket().abort();
  EXPECT_TRUE(waitFor([&] {
    page.feed.publish(numbered(3, 100), 333);
    return !page.feed.wanted();
  }));
}

TEST(ServerStream, AViewerThatDoesNotReadSkipsPicturesAndDelaysNoOther) {
  WebServerOptions options;
  options.writeDeadlineMs = 10 * 60 * 1000;  // the stuck viewer stays, for the count below
  PageServer page(options);
  ASSERT_TRUE(page.start());
  HttpClient stuck(page.port());
  // Qt reads a socket into its own buffer whenever events run; this one stops at 4 KiB.
  stuck.socket().setReadBufferSize(4096);
  HttpClient reader(page.port());
  ASSERT_FALSE(openStream(stuck, page.port()).isEmpty());
  ASSERT_FALSE(openStream(reader, page.port()).isEmpty());
  ASSERT_TRUE(waitFor([&] { return page.server.streamViewers() == 2; }));
  // 40 MiB in all: far beyond what the sockets' buffers hold for the stuck viewer.
  constexpr int kPictures = 80;
  constexpr qsizetype kBytes = 512 * 1024;
  for (int n = 1; n <= kPictures; ++n) {
    page.feed.publish(numbered(n, kBytes), n);
    // The reader gets this very picture: no picture waits behind the stuck viewer's.
    int got = 0;
    while (got < n) {
      const QByteArray body = readPart(reader);
      ASSERT_FALSE(body.isEmpty()) << "picture " << n;
      got = numberOf(body);
    }
    ASSERT_EQ(got, n);
  }
  // The stuck viewer, reading at last, has skipped pictures and ends with the newest.
  int parts = 0;
  int last = 0;
  while (last < kPictures) {
    const QByteArray body = readPart(stuck);
    ASSERT_FALSE(body.isEmpty());
    ++parts;
    last = numberOf(body);
  }
  EXPECT_EQ(last, kPictures);
  EXPECT_LT(parts, kPictures);
}

TEST(ServerStream, AViewerThatTakesNothingIsClosedAtTheWriteDeadline) {
  WebServerOptions options;
  options.writeDeadlineMs = 1000;
  PageServer page(options);
  ASSERT_TRUE(page.start());
  HttpClient stuck(page.port());
  stuck.socket().setReadBufferSize(4096);
  ASSERT_FALSE(openStream(stuck, page.port()).isEmpty());
  ASSERT_TRUE(waitFor([&] { return page.server.streamViewers() == 1; }));
  int n = 0;
  EXPECT_TRUE(waitFor([&] {
    ++n;
    page.feed.publish(numbered(n, 1024 * 1024), n);
    return page.server.streamViewers() == 0;
  }));
  EXPECT_TRUE(stuck.waitClosed());
}

// The next event, past the comments that keep the stream open.
QByteArray nextEvent(HttpClient& listener) {
  QByteArray event;
  do {
    event = listener.readUntil("\n\n");
  } while (event.startsWith(":"));
  return event;
}

TEST(ServerStream, EventsReachTheOpenPages) {
  PageServer page;
  ASSERT_TRUE(page.start());
  MonitorStatus status;
  status.state = MonitorStatus::State::Lost;
  status.reason = QStringLiteral("camera unplugged");
  page.monitor.setStatus(status);
  HttpClient listener(page.port());
  listener.send(requestBytes("GET", "/api/events", page.port()));
  const QByteArray head = listener.readUntil("\r\n\r\n");
  EXPECT_TRUE(head.contains("\r\nContent-Type: text/event-stream; charset=utf-8\r\n"));
  const QByteArray first = nextEvent(listener);
  EXPECT_TRUE(first.startsWith("event: status\ndata: {")) << first.toStdString();
  EXPECT_TRUE(first.contains("\"state\":\"lost\"")) << first.toStdString();
  EXPECT_TRUE(first.contains("\"reason\":\"camera unplugged\"")) << first.toStdString();

  HttpClient second(page.port());
  second.send(requestBytes("GET", "/api/events", page.port()));
  second.readUntil("\r\n\r\n");
  EXPECT_EQ(nextEvent(second), first);

  // Every open page hears it.
  page.server.publishEvent("alarm", R"({"time":"2026-12-14T14:07:09"})");
  EXPECT_EQ(nextEvent(listener), "event: alarm\ndata: {\"time\":\"2026-12-14T14:07:09\"}\n\n");
  EXPECT_EQ(nextEvent(second), "event: alarm\ndata: {\"time\":\"2026-12-14T14:07:09\"}\n\n");
  // A line break in the data cannot end the event early or forge another.
  page.server.publishEvent("camera", "{\"state\":\"back\",\n\n\"reason\":\"x\"}");
  EXPECT_EQ(nextEvent(listener),
            "event: camera\ndata: {\"state\":\"back\",  \"reason\":\"x\"}\n\n");
  // A changed status comes by itself, within the server's once-a-second look.
  status.state = MonitorStatus::State::Watching;
  status.reason.clear();
  page.monitor.setStatus(status);
  const QByteArray event = nextEvent(listener);
  EXPECT_TRUE(event.startsWith("event: status\n")) << event.toStdString();
  EXPECT_TRUE(event.contains("\"state\":\"watching\"")) << event.toStdString();
}

TEST(ServerStream, LoggingOutClosesTheSessionsStreamAndRefusesItAfter) {
  PageServer page(withPassword());
  ASSERT_TRUE(page.start());
  const quint16 port = page.port();
  const Login login = logIn(port);
  HttpClient viewer(port);
  ASSERT_TRUE(openStream(viewer, port, {login.cookie}).startsWith("HTTP/1.1 200"));
  page.feed.publish(numbered(1, 100), 1);
  EXPECT_EQ(readPart(viewer), numbered(1, 100));
  const auto out = exchange(port, requestBytes("POST", "/api/logout", port,
                                               {login.cookie, "X-CSRF-Token: " + login.csrf}));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 200);
  EXPECT_TRUE(viewer.waitClosed());
  const auto again = exchange(port, requestBytes("GET", "/stream.mjpg", port, {login.cookie}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 401);
}

TEST(ServerStream, OnePictureIsANewOneOr503) {
  PageServer page;
  ASSERT_TRUE(page.start());
  const quint16 port = page.port();
  // Nobody streams and no picture comes: 503 when the wait ends.
  const auto none = exchange(port, requestBytes("GET", "/picture.jpg", port));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 503);
  EXPECT_FALSE(page.feed.wanted());
  // An old picture is there; the request asks the feed for pictures and takes the next one.
  page.feed.publish(numbered(4, 300), 4);
  for (int number : {5, 6}) {
    HttpClient client(port);
    client.send(requestBytes("GET", "/picture.jpg", port));
    ASSERT_TRUE(waitFor([&] { return page.feed.wanted(); })) << number;
    page.feed.publish(numbered(number, 300), number);
    const auto picture = client.read();
    ASSERT_TRUE(picture) << number;
    EXPECT_EQ(picture->status, 200);
    EXPECT_EQ(picture->header("Content-Type"), "image/jpeg");
    EXPECT_EQ(picture->header("Cache-Control"), "no-store");
    EXPECT_EQ(numberOf(picture->body), number);
    // The connection goes on as any other, and the feed is no longer asked.
    EXPECT_TRUE(waitFor([&] { return !page.feed.wanted(); }));
    client.send(requestBytes("GET", "/picture.jpg", port));
    const auto stale = client.read();
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 503) << "picture " << number << " given again as new";
  }
  // While someone streams, the stream's newest picture is fresh and answers at once.
  HttpClient viewer(port);
  viewer.send(requestBytes("GET", "/stream.mjpg", port));
  ASSERT_FALSE(viewer.readUntil("\r\n\r\n").isEmpty());
  ASSERT_TRUE(waitFor([&] { return page.server.streamViewers() == 1; }));
  // The stream begins with the newest picture there is, the old 6; then 7 comes.
  EXPECT_EQ(numberOf(readPart(viewer)), 6);
  page.feed.publish(numbered(7, 300), 7);
  EXPECT_EQ(numberOf(readPart(viewer)), 7);
  const auto fresh = exchange(port, requestBytes("GET", "/picture.jpg", port));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(numberOf(fresh->body), 7);
}

}  // namespace
}  // namespace movarix::test
