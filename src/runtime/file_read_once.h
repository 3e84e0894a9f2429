#pragma once
// A file read through one open descriptor, with what the system says about that same open file
// rather than about whatever its name leads to a moment later: a check by name and a read by
// name may meet two different files. The implementation is chosen by the build for the
// platform: POSIX asks the descriptor (fstat); elsewhere the file is asked by name, where only
// administrators' folders are read.

#include <QByteArray>
#include <QString>

namespace movarix {

struct FileReadOnce {
  enum class Outcome {
    Missing,     // nothing at that name
    NotRegular,  // a FIFO, a device, a folder or a dangling link: not read
    Unreadable,  // there but cannot be opened or read (error says why)
    Read,        // bytes holds the whole file
  };
  Outcome outcome = Outcome::Missing;
  QByteArray bytes;
  QString error;
  // Of the file read (Outcome::Read): whether the user running the program owns it (true where
  // the platform cannot tell), and whether its group or other users may read or write it.
  bool ownedByUser = true;
  bool othersMayRead = false;
  bool othersMayWrite = false;
};

// Opens the file at path once (a symbolic link is followed), checks that open file and reads
// it whole. Never blocks on a FIFO and never reads a device.
FileReadOnce readFileOnce(const QString& path);

}  // namespace movarix
