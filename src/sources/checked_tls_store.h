#pragma once
// A certificate store that notes a refusal, for GStreamer's https source: souphttpsrc reports
// a refused certificate as an "internal data stream error", so the check is watched where it
// happens. It passes the question to the store it wraps: the system's, or the camera's own
// certificates from a PEM file.

#include <QString>

// GIO's type, as GIO declares it, so that this header needs no GIO header (camera_gst.cpp
// includes GIO with care for Qt's "signals" keyword).
typedef struct _GTlsDatabase GTlsDatabase;

namespace movarix {

class CheckedTlsStore {
 public:
  CheckedTlsStore() = default;
  ~CheckedTlsStore();
  CheckedTlsStore(const CheckedTlsStore&) = delete;
  CheckedTlsStore& operator=(const CheckedTlsStore&) = delete;

  // Wraps the system's store (pemFile empty) or the certificates of pemFile. False when there
  // is none: *error then holds GLib's words for a file that cannot be read (empty for the
  // system's store: this system has no TLS support).
  bool open(const QString& pemFile, QString* error);

  // What the source's tls-database property is given; null before open() has succeeded.
  GTlsDatabase* database() const;
  // Any thread: whether a certificate chain did not pass the check.
  bool refused() const;

 private:
  GTlsDatabase* store_ = nullptr;  // the noting store, a reference of its own
};

}  // namespace movarix
