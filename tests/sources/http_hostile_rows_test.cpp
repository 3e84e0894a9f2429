// The rows a reviewer tries first against the HTTP reader's parsers: line ends and folding in
// a reply's header, control characters in the credentials and in a challenge, challenges that
// compete, and a delimiter's bytes inside a picture.
#include <gtest/gtest.h>

#include <QList>

#include "sources/http_digest.h"
#include "sources/http_reply.h"
#include "sources/multipart_splitter.h"

namespace movarix {
namespace {

TEST(HttpHostileRows, ReplyHeaders) {
  const struct {
    const char* what;
    QByteArray bytes;
    bool whole;           // the header's end is found
    bool parsed;          // and it is taken for a reply
    QByteArray location;  // then its Location
    QByteArray body;      // and the bytes after it
  } rows[] = {
      {"CR LF line ends", "HTTP/1.0 302 Found\r\nLocation: /a\r\n\r\nbody", true, true, "/a",
       "body"},
      {"bare LF line ends", "HTTP/1.0 302 Found\nLocation: /a\n\nbody", true, true, "/a", "body"},
      {"a bare LF, then an empty line ending CR LF", "HTTP/1.0 302 Found\nLocation: /a\n\r\nbody",
       true, true, "/a", "body"},
      {"a lone CR is no line end", "HTTP/1.0 302 Found\r\nLocation: /a\r\r\rbody", false, false, "",
       ""},
      {"a CR inside a value becomes a space", "HTTP/1.0 302 Found\r\nLocation: /a\rb\r\n\r\n", true,
       true, "/a b", ""},
      {"a line folded with a space", "HTTP/1.0 302 Found\r\nX-A: b\r\n Location: /evil\r\n\r\n",
       true, false, "", ""},
      {"a line folded with a tab", "HTTP/1.0 302 Found\r\nX-A: b\r\n\tLocation: /evil\r\n\r\n",
       true, false, "", ""},
      {"white space before the colon", "HTTP/1.0 302 Found\r\nLocation : /evil\r\n\r\n", true,
       false, "", ""},
      {"no status line", "Location: /a\r\n\r\n", true, false, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Taken in byte by byte, as a server that writes one byte at a time would be read.
    qsizetype end = -1;
    qsizetype bodyAt = 0;
    for (qsizetype n = 1; n <= row.bytes.size() && end < 0; ++n) {
      end =
          replyHeaderEnd(QByteArrayView(row.bytes).first(n), std::max<qsizetype>(0, n - 3), bodyAt);
    }
    ASSERT_EQ(end >= 0, row.whole);
    if (!row.whole) continue;
    EXPECT_EQ(row.bytes.mid(bodyAt), row.body);
    const std::optional<HttpReply> reply = parseHttpReply(row.bytes.left(end));
    ASSERT_EQ(reply.has_value(), row.parsed);
    if (reply) {
      EXPECT_EQ(reply->location, row.location);
    }
  }
}

TEST(HttpHostileRows, CredentialsAndChallenges) {
  const struct {
    const char* what;
    QString user;
    QString password;
    bool basic;   // a Basic answer is made
    bool digest;  // a Digest answer is made
  } credentials[] = {
      {"plain", "cam", "pass word", true, true},
      {"CR LF in the user", "cam\r\nX-Injected: 1", "pw", false, false},
      {"LF in the password", "cam", "pw\nX-Injected: 1", false, false},
      {"a tab in the user", "ca\tm", "pw", false, false},
      {"DEL in the password", "cam", QStringLiteral("pw\x7f"), false, false},
      {"a colon in the user (Basic cannot carry it)", "c:am", "pw", false, true},
  };
  const std::optional<DigestChallenge> challenge =
      parseDigestChallenge("Digest realm=\"cam\", qop=\"auth\", nonce=\"abc\"");
  ASSERT_TRUE(challenge);
  for (const auto& row : credentials) {
    SCOPED_TRACE(row.what);
    const QByteArray basic = basicAuthorization(row.user, row.password);
    const QByteArray digest =
        digestAuthorization(*challenge, row.user, row.password, "GET", "/video", "c0ffee", 1);
    EXPECT_EQ(!basic.isEmpty(), row.basic) << basic.toStdString();
    EXPECT_EQ(!digest.isEmpty(), row.digest) << digest.toStdString();
    for (const QByteArray& answer : {basic, digest}) {
      EXPECT_FALSE(answer.contains('\r') || answer.contains('\n'));
    }
  }

  const struct {
    const char* what;
    QList<QByteArray> values;  // the WWW-Authenticate values of one reply
    QByteArray algorithm;      // of the Digest challenge chosen ("": none)
    bool basic;
  } offers[] = {
      {"SHA-256 first, MD5 last",
       {"Digest realm=\"a\", nonce=\"1\", algorithm=SHA-256", "Digest realm=\"a\", nonce=\"2\""},
       "SHA-256",
       false},
      {"MD5 first, SHA-256 last",
       {"Digest realm=\"a\", nonce=\"1\", algorithm=MD5",
        "Digest realm=\"a\", nonce=\"2\", algorithm=SHA-256"},
       "SHA-256",
       false},
      {"both in one value, with Basic",
       {"Basic realm=\"a, b\", Digest realm=\"a\", nonce=\"1\", Digest nonce=\"2\", "
        "algorithm=SHA-256-sess, qop=auth"},
       "SHA-256-sess",
       true},
      {"-sess without qop is not answered",
       {"Digest realm=\"a\", nonce=\"1\", algorithm=SHA-256-sess", "Basic realm=\"a\""},
       "",
       true},
      {"a CR inside a quoted realm", {"Digest realm=\"a\rb\", nonce=\"1\""}, "", false},
      {"an algorithm we do not know",
       {"Digest realm=\"a\", nonce=\"1\", algorithm=SHA-512"},
       "",
       false},
      {"Basic alone", {"Basic realm=\"cam\""}, "", true},
      {"another scheme alone", {"Negotiate abc=="}, "", false},
  };
  for (const auto& row : offers) {
    SCOPED_TRACE(row.what);
    const AuthOffer offer = parseAuthOffer(row.values);
    EXPECT_EQ(offer.digest ? offer.digest->algorithm : QByteArray(), row.algorithm);
    EXPECT_EQ(offer.basic, row.basic);
  }
}

// A picture holding a delimiter's bytes is still one picture: inside a body of declared
// length nothing is searched, and elsewhere a delimiter begins with a line end.
TEST(HttpHostileRows, MultipartDelimiters) {
  const QByteArray end = "\xFF\xD9";
  const QByteArray inner = "AAAA\r\n--frame\r\nContent-Type: image/jpeg\r\n\r\nBBBB" + end;
  const QByteArray bare = "AAAA--frameBBBB" + end;
  const struct {
    const char* what;
    QByteArray stream;
    QList<QByteArray> pictures;
  } rows[] = {
      {"a delimiter inside a picture of declared length",
       "--frame\r\nContent-Length: " + QByteArray::number(inner.size()) + "\r\n\r\n" + inner +
           "\r\n--frame\r\n\r\nnext" + end + "\r\n--frame\r\n",
       {inner, "next" + end}},
      {"the boundary's bytes without a line end before them",
       "--frame\r\n\r\n" + bare + "\r\n--frame\r\n\r\nnext" + end + "\r\n--frame\r\n",
       {bare, "next" + end}},
      {"the first boundary at the very start, the others after a line end",
       "--frame\r\n\r\none\r\n--frame\r\n\r\ntwo\r\n--frame\r\n",
       {"one", "two"}},
      {"text before the first boundary",
       "preamble --frame\r\n--frame\r\n\r\none\r\n--frame\r\n",
       {"one"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Whole, and byte by byte (a delimiter cut anywhere).
    for (const qsizetype piece : {row.stream.size(), qsizetype{1}}) {
      MultipartSplitter splitter("multipart/x-mixed-replace; boundary=frame");
      QList<QByteArray> pictures;
      for (qsizetype at = 0; at < row.stream.size(); at += piece) {
        ASSERT_TRUE(
            splitter.feed(row.stream.constData() + at, std::min(piece, row.stream.size() - at)));
        MultipartSplitter::Picture picture;
        if (splitter.takePicture(picture)) {
          pictures.append(QByteArray(reinterpret_cast<const char*>(picture.data()), picture.size));
        }
      }
      if (piece == 1) {
        EXPECT_EQ(pictures, row.pictures);
      } else {
        EXPECT_EQ(pictures.value(pictures.size() - 1), row.pictures.last());
      }
    }
  }
}

}  // namespace
}  // namespace movarix
