#pragma once
// A network camera or a video file as the program's one video source, decoded by GStreamer
// through a pipeline of the program's own into an appsink: rtsp:// and http:// streams
// (MJPEG and anything else GStreamer plays), any other address GStreamer has a source for, and
// file paths, which play in a loop. The pipeline keeps only the newest frame, which the video
// control takes at its preview rate: decoded video scaled and converted by GStreamer to the
// preview's size and to a format Qt paints directly, or, for video that comes as JPEG pictures
// (MJPEG), the picture itself, decoded only when the preview takes it. A camera's MJPEG over
// http:// never enters the pipeline: the program's own reader (http_mjpeg_reader.h) splits it
// and keeps the newest picture. An https:// camera's certificate is checked through a store
// that notes a refusal (checked_tls_store.h).
// A password in the address never reaches GStreamer inside the address: the source element is
// given the address without its user information, and the user and password through its own
// properties, so that GStreamer's messages, which quote the address, cannot show it.

#include <QString>

#include "sources/capture_driver.h"

namespace movarix {

// What the pipeline's source element is given for an address.
struct GstSourceSettings {
  QString uri;       // for GStreamer: without user and password
  QString user;      // decoded; empty: none
  QString password;  // decoded; empty: none
  // https: the PEM file of certificates the camera's is checked against; empty: the system's
  // store. The check is strict either way, and redirects are never followed, so that the
  // credentials go to the host named and to no other.
  QString certificate;
};

// The key and option that name a camera's own certificate (a PEM file), for https:// sources.
inline constexpr char kSourceCertificateKey[] = "sourceCertificate";

class GstCaptureSystem : public CaptureSystem {
 public:
  // address: as given on the command line (see addressProblem()); certificate: see
  // GstSourceSettings.
  explicit GstCaptureSystem(QString address, QString certificate = {});

  // Source 1 is the address; there is no other.
  std::unique_ptr<CaptureDriver> createDriver(int number) override;
  QStringList sourceNames() const override;

  // Why an address can never play (an unknown scheme, a file that is not there), in one line;
  // empty when it may (whether it does shows only when it is tried). Initialises GStreamer.
  static QString addressProblem(const QString& address);

  // Initialises GStreamer once; false (with the reason) when it cannot be.
  static bool initialise(QString* error = nullptr);

  // What the source element is given for address (a network address; a file path gives its
  // file:// URI).
  static GstSourceSettings sourceSettings(const QString& address, const QString& certificate);

 private:
  QString address_;
  QString certificate_;
};

}  // namespace movarix
