// A camera's multipart stream split into its pictures, fed as the reader feeds it: in pieces
// cut anywhere.
#include "sources/multipart_splitter.h"

#include <gtest/gtest.h>

#include <QList>
#include <QRandomGenerator>
#include <functional>
#include <vector>

namespace movarix {
namespace {

constexpr qsizetype kLimit = 1024 * 1024;

// Feeds the bytes in pieces of random sizes (1 to 70,000 bytes, a boundary cut anywhere);
// returns the byte count fed before the first refusal, or -1 when all were accepted.
qsizetype feedInPieces(MultipartSplitter& limit, const QByteArray& body, quint32 seed) {
  QRandomGenerator random(seed);
  qsizetype at = 0;
  while (at < body.size()) {
    const qsizetype n = std::min<qsizetype>(body.size() - at, 1 + random.bounded(70000));
    if (!limit.feed(body.constData() + at, n)) return at + n;
    at += n;
  }
  return -1;
}

QByteArray part(const QByteArray& picture, const QByteArray& extraHeader = {}) {
  return "--frame\r\nContent-Type: image/jpeg\r\n" + extraHeader + "\r\n" + picture + "\r\n";
}

QByteArray part(qsizetype bytes, const QByteArray& extraHeader = {}) {
  return part(QByteArray(bytes, 'j'), extraHeader);
}

TEST(MultipartSplitter, PartsWithinTheLimitPassAndOneBeyondItIsRefused) {
  const QByteArray type = "multipart/x-mixed-replace; boundary=frame";
  QByteArray normal;
  for (int i = 0; i < 40; ++i) normal += part(300 * 1024 + i * 7000);
  const struct {
    const char* what;
    QByteArray contentType;
    QByteArray body;
    const char* refusal;  // nullptr: accepted whole
  } cases[] = {
      {"ordinary pictures", type, normal, nullptr},
      {"quoted boundary", "multipart/x-mixed-replace;boundary=\"frame\"", normal, nullptr},
      {"one just under the limit", type, part(kLimit - 100) + part(10), nullptr},
      {"declared sizes within the limit", type,
       part(5000, "Content-Length: 5000\r\n") + part(6000, "content-length:6000\r\n"), nullptr},
      {"a part that never ends", type, part(1000) + part(3 * kLimit), "runs past 1 MB"},
      {"a part declaring 2 GB", type, part(10, "Content-Length: 2147483648\r\n") + normal,
       "declares 2147483648 bytes"},
      {"a declared size that is no number", type, part(10, "Content-Length: lots\r\n"),
       "declares lots bytes"},
      {"a declared size inside a piece with more parts", type,
       part(10) + part(10, "Content-Length: 99999999\r\n") + part(10), "declares 99999999"},
      {"no boundary: not watched", "video/x-matroska", QByteArray(3 * kLimit, 'v'), nullptr},
      {"dashes in the parameter", "multipart/x-mixed-replace; boundary=--frame", normal, nullptr},
      // The boundary's word without its dashes inside a picture starts no part.
      {"the boundary's word alone", type,
       part(QByteArray(kLimit / 2, 'j') + "frame" + QByteArray(kLimit, 'j')), "runs past 1 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (quint32 seed = 1; seed <= 5; ++seed) {
      MultipartSplitter limit(c.contentType, kLimit);
      const qsizetype refusedAt = feedInPieces(limit, c.body, seed);
      if (!c.refusal) {
        EXPECT_EQ(refusedAt, -1) << limit.reason().toStdString();
        continue;
      }
      ASSERT_GT(refusedAt, 0);
      EXPECT_TRUE(limit.reason().contains(QLatin1String(c.refusal)))
          << limit.reason().toStdString();
      // Refused for good, and refused early: nothing near the whole body was taken in.
      EXPECT_FALSE(limit.feed("--frame\r\n\r\n", 11));
      EXPECT_LE(refusedAt, 1000 + 2 * kLimit);
    }
  }
}

// Distinct pictures, each part written as one kind of camera writes it, and the pictures that
// come out when the stream is fed in random pieces and the newest is taken after each piece.
TEST(MultipartSplitter, EachPictureComesOutWholeAndOnlyTheNewestIsKept) {
  const struct {
    const char* what;
    QByteArray contentType;
    QByteArray preamble;
    std::function<QByteArray(const QByteArray&)> part;
  } cases[] = {
      {"a header and a line end before each boundary",
       "multipart/x-mixed-replace; boundary=frame",
       {},
       [](const QByteArray& p) { return part(p); }},
      {"a declared length",
       "multipart/x-mixed-replace;boundary=\"frame\"",
       {},
       [](const QByteArray& p) {
         return part(p, "Content-Length: " + QByteArray::number(p.size()) + "\r\n");
       }},
      {"no part header, text before the first boundary",
       "multipart/x-mixed-replace; boundary=frame", "This is a multipart stream.\r\n",
       [](const QByteArray& p) { return "--frame\r\n\r\n" + p; }},
      {"dashes in the parameter",
       "multipart/x-mixed-replace; boundary=--myboundary",
       {},
       [](const QByteArray& p) {
         return "--myboundary\r\nContent-Type: image/jpeg\r\n\r\n" + p + "\r\n";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QList<QByteArray> pictures;
    QByteArray stream = c.preamble;
    for (int i = 0; i < 30; ++i) {
      QByteArray picture(500 + i * 3001, Qt::Uninitialized);
      for (qsizetype b = 0; b < picture.size(); ++b)
        picture[b] = static_cast<char>('a' + (b + i) % 26);
      picture.append("\xFF\xD9");  // a JPEG picture's last bytes: a declared length ends it
      pictures.append(picture);
      stream += c.part(picture);
    }
    stream += c.part("end");  // the last picture ends at the next boundary
    for (quint32 seed = 1; seed <= 5; ++seed) {
      MultipartSplitter splitter(c.contentType, kLimit);
      ASSERT_TRUE(splitter.splitting());
      QRandomGenerator random(seed);
      int next = 0;  // the index the next picture must have at least
      int seen = 0;
      for (qsizetype at = 0; at < stream.size();) {
        const qsizetype n = std::min<qsizetype>(stream.size() - at, 1 + random.bounded(40000));
        ASSERT_TRUE(splitter.feed(stream.constData() + at, n)) << splitter.reason().toStdString();
        at += n;
        MultipartSplitter::Picture picture;
        if (!splitter.takePicture(picture)) continue;
        const QByteArray bytes(reinterpret_cast<const char*>(picture.data()), picture.size);
        const qsizetype index = pictures.indexOf(bytes);
        ASSERT_GE(index, next) << "a picture out of order, or not whole: " << bytes.size()
                               << " bytes";
        next = static_cast<int>(index) + 1;
        ++seen;
        EXPECT_FALSE(splitter.takePicture(picture));  // taken once
      }
      // The last one always comes out; those overtaken within one piece are counted.
      EXPECT_EQ(next, pictures.size());
      EXPECT_EQ(seen + splitter.overtaken(), pictures.size());
    }
  }
}

// A picture's buffer given back is filled again by a later part: each picture still comes out
// whole, in memory the splitter already had rather than new memory.
TEST(MultipartSplitter, AGivenBackBufferCarriesALaterPicture) {
  MultipartSplitter splitter("multipart/x-mixed-replace; boundary=frame");
  QByteArray pictures[4];
  for (int i = 0; i < 4; ++i) pictures[i] = QByteArray(200 * 1024 + i * 100, char('a' + i));
  QByteArray stream;
  for (const QByteArray& p : pictures) stream += part(p);
  stream += "--frame\r\n";
  const qsizetype ends[] = {stream.indexOf(part(pictures[1])), stream.indexOf(part(pictures[2])),
                            stream.indexOf(part(pictures[3])), stream.size()};
  qsizetype at = 0;
  std::vector<const char*> buffers;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(splitter.feed(stream.constData() + at, ends[i] - at + (i < 3 ? 10 : 0)));
    at = ends[i] + (i < 3 ? 10 : 0);
    MultipartSplitter::Picture picture;
    ASSERT_TRUE(splitter.takePicture(picture)) << i;
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(picture.data()), picture.size), pictures[i])
        << i;
    buffers.push_back(picture.bytes.constData());
    splitter.recycle(std::move(picture.bytes));
  }
  // The second picture's buffer, given back once the picture was taken, carried the fourth.
  EXPECT_EQ(buffers[3], buffers[1]);
}

// A picture whose part declares its length comes out as soon as its last byte is in, not when
// the next part begins (a frame later); a length that miscounts leaves the part to its
// boundary, and the picture still comes out whole.
TEST(MultipartSplitter, APictureOfDeclaredLengthComesOutWithItsLastByte) {
  const struct {
    const char* what;
    qsizetype miscount;  // added to the true length in the header
  } cases[] = {{"the true length", 0}, {"one byte short", -1}, {"one byte over", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QList<QByteArray> pictures;
    std::vector<qsizetype> whole;  // the stream's length at which each picture can be whole
    QByteArray stream;
    for (int i = 0; i < 20; ++i) {
      QByteArray picture(300 + i * 2503, char('a' + i));
      picture.append("\xFF\xD9");
      pictures.append(picture);
      if (!whole.empty() && c.miscount != 0) whole.back() = stream.size() + 7;  // "--frame"
      stream += part(picture,
                     "Content-Length: " + QByteArray::number(picture.size() + c.miscount) + "\r\n");
      whole.push_back(c.miscount == 0 ? stream.size() - 2 : -1);
    }
    if (c.miscount != 0) whole.back() = stream.size() + 7;
    stream += part("end");
    for (quint32 seed = 1; seed <= 5; ++seed) {
      MultipartSplitter splitter("multipart/x-mixed-replace; boundary=frame", kLimit);
      QRandomGenerator random(seed);
      int taken = -1;
      for (qsizetype at = 0; at < stream.size();) {
        // Pieces of random sizes, one of which ends where a picture can first be whole.
        qsizetype n = std::min<qsizetype>(stream.size() - at, 1 + random.bounded(9000));
        for (const qsizetype w : whole) {
          if (w > at && w < at + n) n = w - at;
        }
        ASSERT_TRUE(splitter.feed(stream.constData() + at, n)) << splitter.reason().toStdString();
        at += n;
        int due = taken;  // the newest picture whose bytes are all in by now
        while (due + 1 < pictures.size() && whole[static_cast<std::size_t>(due + 1)] <= at) ++due;
        MultipartSplitter::Picture picture;
        ASSERT_EQ(splitter.takePicture(picture), due > taken) << "at " << at;
        if (due == taken) continue;
        const QByteArray bytes(reinterpret_cast<const char*>(picture.data()), picture.size);
        ASSERT_EQ(bytes.size(), pictures[due].size()) << due;
        EXPECT_EQ(bytes, pictures[due]) << due;
        taken = due;
      }
      EXPECT_EQ(taken, pictures.size() - 1);
    }
  }
}

// What the reader may sleep through: never more than must come before a picture can be whole
// (more would hold a picture back until the reader's slice runs out).
TEST(MultipartSplitter, TellsTheBytesThatMustStillCome) {
  QByteArray picture(100, 'j');
  picture.append("\xFF\xD9");
  const QByteArray header = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 102\r\n\r\n";
  MultipartSplitter splitter("multipart/x-mixed-replace; boundary=frame");
  const struct {
    QByteArray fed;
    qsizetype missing;
  } steps[] = {
      {"", 7},                                     // a boundary first
      {"--fr", 3},                                 // the rest of it
      {"ame\r\nContent-Type: image/jpeg\r\n", 0},  // a header not whole yet
      {header.mid(35) + picture.first(40), 62},    // the rest of the declared picture
      {picture.mid(40), 7},                        // whole: the next boundary
      {"\r\n", 5},
      {"--frame\r\n", 0},
  };
  QByteArray stream;
  for (const auto& step : steps) {
    ASSERT_TRUE(splitter.feed(step.fed.constData(), step.fed.size()));
    stream += step.fed;
    EXPECT_EQ(splitter.missing(), step.missing) << stream.toStdString();
  }
  MultipartSplitter::Picture taken;
  ASSERT_TRUE(splitter.takePicture(taken));
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(taken.data()), taken.size), picture);
}

}  // namespace
}  // namespace movarix
