// The page over HTTPS with a certificate the test makes: the session cookie is Secure, the
// TLS version at least 1.2; a certificate that does not load keeps the server from starting.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>

#include "web/server_fixture.h"

namespace movarix::test {
namespace {

// A self-signed certificate for 127.0.0.1 and its key, as PEM files in dir.
bool makeCertificate(const QString& certificatePath, const QString& keyPath) {
  // Builds a P-256 key and a self-signed certificate, then writes both as PEM. Each stage runs
  // only if the one before it succeeded, so a single false result means one of the steps failed.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  bool made = key && certificate;
  if (made) {
    // The value 2 is zero-based, so this marks the certificate as X.509 version 3.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    // The certificate is valid from now for 3600 seconds, which is long enough for one test run.
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // The issuer is set to the subject name, so the certificate signs itself with its own key.
    X509_set_issuer_name(certificate, name);
    // X509_sign returns the signature length on success, so any positive value means the
    // certificate was signed.
    made = X509_sign(certificate, key, EVP_sha256()) > 0;
  }
  if (made) {
    BIO* out = BIO_new_file(certificatePath.toLocal8Bit().constData(), "w");
    made = out && PEM_write_bio_X509(out, certificate) == 1;
    BIO_free(out);
  }
  if (made) {
    BIO* out = BIO_new_file(keyPath.toLocal8Bit().constData(), "w");
    made = out && PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    BIO_free(out);
  }
  // Both objects are freed on every path, whether the steps succeeded or failed.
  X509_free(certificate);
  EVP_PKEY_free(key);
  return made;
}

TEST(ServerTls, LoginOverHttpsSetsASecureCookie) {
  if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "Qt has no TLS backend here";
  QTemporaryDir dir;
  WebServerOptions options = withPassword();
  options.certificateFile = dir.filePath(QStringLiteral("page.crt"));
  options.keyFile = dir.filePath(QStringLiteral("page.key"));
  ASSERT_TRUE(makeCertificate(options.certificateFile, options.keyFile));
  PageServer page(options);
  ASSERT_TRUE(page.start());
  const quint16 port = page.port();
  // With a certificate and key configured, the reported address uses the https scheme on the port
  // that was actually bound.
  EXPECT_EQ(page.server.address(), QStringLiteral("https://127.0.0.1:%1/").arg(port));

  HttpClient client(port, true);
  ASSERT_TRUE(client.connected());
  // The downcast relies on the client opened with true above being a TLS socket.
  const auto& secure = static_cast<QSslSocket&>(client.socket());
  EXPECT_TRUE(secure.sessionProtocol() == QSsl::TlsV1_2 ||
              secure.sessionProtocol() == QSsl::TlsV1_3);
  // The Origin header names the same https host and port the page is served from.
  client.send(requestBytes("POST", "/api/login", port,
                           {"Content-Type: application/x-www-form-urlencoded",
                            "Origin: https://127.0.0.1:" + QByteArray::number(port)},
                           "password=correct+horse"));
  const auto login = client.read();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  // Only the attribute at the very end of the cookie is checked, not the others.
  EXPECT_TRUE(login->header("Set-Cookie").endsWith("; Secure"));
  // The same connection goes on: a stream of pictures over TLS.
  const QByteArray cookie = "Cookie: " + login->header("Set-Cookie").split(';').value(0);
  // Only the name=value part before the first semicolon is sent back. For example, "s=abc;
  // HttpOnly; Secure" becomes "s=abc".
  client.send(requestBytes("GET", "/stream.mjpg", port, {cookie}));
  EXPECT_TRUE(client.readUntil("\r\n\r\n").startsWith("HTTP/1.1 200"));
  // The test waits until the server counts this viewer, so the picture published next cannot go
  // out before the stream is attached.
  ASSERT_TRUE(waitFor([&] { return page.server.streamViewers() == 1; }));
  page.feed.publish("tls picture", 9);
  // The read runs from the part boundary through the picture bytes, so it checks both the framing
  // and the payload over TLS.
  EXPECT_TRUE(client.readUntil("tls picture\r\n").startsWith("--movarixframe\r\n"));

  // Plain HTTP on the TLS port is refused, not answered in clear.
  HttpClient plain(port);
  plain.send(requestBytes("GET", "/login", port));
  // No readable HTTP response comes back from a plain connection to the TLS port.
  EXPECT_FALSE(plain.read());
}

// Whether a TLS 1.2 client offering only the named suite gets through the handshake.
bool handshakeWith(quint16 port, const char* suite) {
  QSslSocket socket;
  QSslConfiguration configuration = socket.sslConfiguration();
  configuration.setProtocol(QSsl::TlsV1_2);
  // Only one suite is offered, so a finished handshake means the server accepted that exact suite.
  configuration.setCiphers({QSslCipher(QString::fromLatin1(suite))});
  socket.setSslConfiguration(configuration);
  // Verification is off because the test certificate is self-signed and not trusted by the client.
  socket.setPeerVerifyMode(QSslSocket::VerifyNone);
  socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
  // This returns false if the handshake fails or does not finish within kCeilingMs.
  return socket.waitForEncrypted(kCeilingMs);
}

TEST(ServerTls, Tls12OffersForwardSecrecyWithAeadOnly) {
  if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "Qt has no TLS backend here";
  QTemporaryDir dir;
  WebServerOptions options = withPassword();
  options.certificateFile = dir.filePath(QStringLiteral("page.crt"));
  options.keyFile = dir.filePath(QStringLiteral("page.key"));
  ASSERT_TRUE(makeCertificate(options.certificateFile, options.keyFile));
  PageServer page(options);
  ASSERT_TRUE(page.start());
  struct Row {
    const char* suite;
    bool taken;
  };
  const Row rows[] = {
      {"ECDHE-ECDSA-AES128-GCM-SHA256", true}, {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
      {"ECDHE-ECDSA-CHACHA20-POLY1305", true}, {"ECDHE-ECDSA-AES128-SHA256", false},  // CBC
      {"ECDHE-ECDSA-AES256-SHA", false},                                              // CBC
  };
  for (const Row& row : rows) {
    // A suite name the local TLS library does not know gives a null cipher, and that row is
    // skipped instead of failing.
    if (QSslCipher(QString::fromLatin1(row.suite)).isNull()) continue;  // not in this OpenSSL
    EXPECT_EQ(handshakeWith(page.port(), row.suite), row.taken) << row.suite;
  }
}

TEST(ServerTls, ACertificateThatDoesNotLoadKeepsTheServerOff) {
  QTemporaryDir dir;
  WebServerOptions options = withPassword();
  options.certificateFile = dir.filePath(QStringLiteral("missing.crt"));
  options.keyFile = dir.filePath(QStringLiteral("missing.key"));
  PictureFeed feed;
  FakeMonitor monitor;
  EchoLibrary library;
  WebServer server(options, monitor, feed, library);
  QString error;
  // No certificate is written to dir, so both paths point to files that do not exist.
  EXPECT_FALSE(server.start(&error));
  EXPECT_TRUE(error.contains(QStringLiteral("certificate"))) << error.toStdString();
  // After the failed start, the server reports port 0.
  EXPECT_EQ(server.port(), 0);
}

}  // namespace
}  // namespace movarix::test
