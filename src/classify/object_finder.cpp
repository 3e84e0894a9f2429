/*
 * Wraps an OpenCV DNN net read from an ONNX file as a finder of COCO objects, in either NanoDet or
 * YOLO form. load reads the net, runs it once on a uniform grey picture and checks the output
 * shapes against the chosen kind, recording for NanoDet which outputs hold each level's scores and
 * distances; only a net that passes is returned. find stretches a region of a picture over the
 * square input, runs the net through Impl::run, decodes with the net_decode functions, suppresses
 * overlaps and maps the boxes back to picture pixels. forward exposes the raw outputs, and calls
 * counts the runs that succeeded.
 */
#include "classify/object_finder.h"

#include <QFileInfo>
#include <algorithm>
#include <exception>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

#include "classify/net_decode.h"

namespace movarix {

namespace {

// Side of the square input each kind is run at.
constexpr int kNanoDetInput = 416;
constexpr int kYoloInput = 640;
// The grey of the blank picture the net is tried on at load.
constexpr float kBlankLevel = 114.0f / 255.0f;
// Intersection over union above which a lower-scoring box of the same class is dropped.
constexpr float kMaxOverlap = 0.5f;

std::vector<int> dimsOf(const cv::Mat& m) {
  std::vector<int> dims;
  for (int i = 0; i < m.dims; ++i) dims.push_back(m.size[i]);
  return dims;
}

QString describe(const std::exception& e) {
  // OpenCV's messages run over several lines; the first carries the reason.
  QString text = QString::fromLocal8Bit(e.what()).trimmed();
  const auto* cv = dynamic_cast<const cv::Exception*>(&e);
  // For an OpenCV exception its err field, the description alone, replaces the longer what() text.
  if (cv) text = QString::fromStdString(cv->err).trimmed();
  return text.section(QLatin1Char('\n'), 0, 0);
}

}  // namespace

// Only the exact lowercase names are recognised; on false, kind is left untouched.
bool finderKindFromName(const QString& name, FinderKind* kind) {
  if (name == QLatin1String("nanodet")) {
    *kind = FinderKind::NanoDet;
    return true;
  }
  if (name == QLatin1String("yolo")) {
    *kind = FinderKind::Yolo;
    return true;
  }
  return false;
}

// State shared by load and find: the kind, the input side, the net, the sorted output names, and
// the NanoDet level indexes that learnOutputs fills in.
struct ObjectFinder::Impl {
  FinderKind kind = FinderKind::NanoDet;
  int input = kNanoDetInput;
  cv::dnn::Net net;
  std::vector<cv::String> outputs;  // in the order outputNames gives
  // NanoDet: for each level from the finest, the indexes of its score and distance outputs.
  struct Level {
    int grid = 0;
    size_t scores = 0;
    size_t distances = 0;
  };
  std::vector<Level> levels;
  std::uint64_t calls = 0;

  // Runs the net on planes (3 x input x input); the outputs in `outputs` order.
  std::vector<cv::Mat> run(const float* planes) {
    const int shape[4] = {1, 3, input, input};
    // The Mat wraps planes without copying, so planes must stay alive until forward returns.
    cv::Mat blob(4, shape, CV_32F, const_cast<float*>(planes));
    net.setInput(blob);
    std::vector<cv::Mat> outs;
    // Passing the names makes forward return the outputs in exactly the order of `outputs`.
    net.forward(outs, outputs);
    return outs;
  }

  // Checks the outputs of one run against the kind; an empty text when they fit.
  QString learnOutputs(const std::vector<cv::Mat>& outs) {
    if (kind == FinderKind::Yolo) {
      YoloLayout layout;
      int candidates = 0;
      if (outs.size() != 1 || !yoloLayoutOf(dimsOf(outs[0]), &layout, &candidates)) {
        return QStringLiteral("its output is not one of 80 classes");
      }
      return {};
    }
    levels.clear();
    // Strides 8, 16 and 32 give grids of 52, 26 and 13 cells a side on the 416 input, finest
    // first.
    for (int grid : {kNanoDetInput / 8, kNanoDetInput / 16, kNanoDetInput / 32}) {
      Level level;
      level.grid = grid;
      int found = 0;
      for (size_t i = 0; i < outs.size(); ++i) {
        const std::vector<int> dims = dimsOf(outs[i]);
        // Outputs are told apart by shape, not name: 1 x cells x 80 holds scores, 1 x cells x 44
        // the distance logits.
        if (dims.size() != 3 || dims[0] != 1 || dims[1] != grid * grid) continue;
        if (dims[2] == kCocoClasses) {
          level.scores = i;
          found |= 1;
        } else if (dims[2] == 4 * kNanoDetBins) {
          level.distances = i;
          found |= 2;
        }
      }
      // Both the score and the distance output of this grid must be present.
      if (found != 3) return QStringLiteral("its outputs are not those of NanoDet's three levels");
      levels.push_back(level);
    }
    // Three levels of two outputs each: any extra output rejects the net.
    if (outs.size() != 6) return QStringLiteral("it has outputs beside NanoDet's six");
    return {};
  }
};

ObjectFinder::ObjectFinder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ObjectFinder::~ObjectFinder() = default;

std::unique_ptr<ObjectFinder> ObjectFinder::load(const QString& path, FinderKind kind,
                                                 QString* error) {
  const QFileInfo info(path);
  // Checked first so that a wrong path gets a plain message rather than an OpenCV error.
  if (!info.isFile()) {
    *error = QStringLiteral("%1: no such file").arg(path);
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->kind = kind;
  impl->input = kind == FinderKind::NanoDet ? kNanoDetInput : kYoloInput;
  try {
    // One thread: the finder runs beside the detector and must not take every core.
    cv::setNumThreads(1);
    // What goes wrong is told in the one line below; OpenCV's own log would add a dozen.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    impl->net = cv::dnn::readNetFromONNX(path.toStdString());
  } catch (const std::exception& e) {
    *error = QStringLiteral("%1: not a net OpenCV reads (%2)").arg(path, describe(e));
    return nullptr;
  }
  if (impl->net.empty()) {
    *error = QStringLiteral("%1: not a net OpenCV reads").arg(path);
    return nullptr;
  }
  const QString kindName =
      kind == FinderKind::NanoDet ? QStringLiteral("NanoDet") : QStringLiteral("YOLO v5 or v8");
  try {
    impl->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    impl->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    impl->outputs = impl->net.getUnconnectedOutLayersNames();
    // Sorted so that output indexes are fixed for learnOutputs and find, whatever order OpenCV
    // lists the names in.
    std::sort(impl->outputs.begin(), impl->outputs.end());
    // A trial run shows the real output shapes; an exception here means the net rejects this input
    // size.
    const std::vector<float> blank(size_t(3) * size_t(impl->input) * size_t(impl->input),
                                   kBlankLevel);
    const QString fit = impl->learnOutputs(impl->run(blank.data()));
    if (!fit.isEmpty()) {
      *error = QStringLiteral("%1: not a %2 net: %3").arg(path, kindName, fit);
      return nullptr;
    }
  } catch (const std::exception& e) {
    *error = QStringLiteral("%1: not a %2 net of %3 x %3 pictures (%4)")
                 .arg(path, kindName)
                 .arg(impl->input)
                 .arg(describe(e));
    return nullptr;
  }
  return std::unique_ptr<ObjectFinder>(new ObjectFinder(std::move(impl)));
}

std::vector<FoundObject> ObjectFinder::find(const QImage& picture, QRect region, float minScore) {
  if (picture.isNull()) return {};
  const QRect whole = picture.rect();
  // An empty region means the whole picture; any other is clipped to it.
  region = region.isEmpty() ? whole : region.intersected(whole);
  if (region.isEmpty()) return {};
  const int n = impl_->input;
  // The region stretched over the whole input, as the net was trained: a picture of 4:3 comes
  // out a little narrower, which it expects (kept in shape and padded, it finds people less
  // surely: a person of Debian's darknet sample scores 0.39 rather than 0.72).
  const double scaleX = double(n) / region.width();
  const double scaleY = double(n) / region.height();
  const QImage scaled = picture.copy(region)
                            .scaled(n, n, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_RGB888);
  if (scaled.isNull()) return {};
  const size_t plane = size_t(n) * size_t(n);
  std::vector<float> planes(3 * plane);
  for (int y = 0; y < n; ++y) {
    const uchar* row = scaled.constScanLine(y);
    for (int x = 0; x < n; ++x) {
      const size_t at = size_t(y) * size_t(n) + size_t(x);
      // Planar layout: every red value, then every green, then every blue, each scaled to 0 .. 1.
      planes[at] = row[3 * x] / 255.0f;
      planes[plane + at] = row[3 * x + 1] / 255.0f;
      planes[2 * plane + at] = row[3 * x + 2] / 255.0f;
    }
  }
  std::vector<cv::Mat> outs;
  try {
    outs = impl_->run(planes.data());
  } catch (const std::exception&) {
    return {};
  }
  ++impl_->calls;
  std::vector<NetBox> boxes;
  if (impl_->kind == FinderKind::NanoDet) {
    std::vector<NanoDetLevel> levels;
    for (const Impl::Level& l : impl_->levels) {
      levels.push_back(
          {l.grid, n / l.grid, outs[l.scores].ptr<float>(), outs[l.distances].ptr<float>()});
    }
    boxes = decodeNanoDet(levels, minScore);
  } else {
    YoloLayout layout;
    int candidates = 0;
    if (!yoloLayoutOf(dimsOf(outs[0]), &layout, &candidates)) return {};
    boxes = decodeYolo(outs[0].ptr<float>(), candidates, layout, minScore);
  }
  std::vector<FoundObject> found;
  for (const NetBox& b : suppressOverlaps(std::move(boxes), kMaxOverlap)) {
    // Dividing by the scale maps input pixels back: x0 of 208 with region x 100 and scaleX 0.65
    // lands at 100 + 320 = 420.
    const QRectF inPicture(region.x() + b.x0 / scaleX, region.y() + b.y0 / scaleY,
                           (b.x1 - b.x0) / scaleX, (b.y1 - b.y0) / scaleY);
    // toAlignedRect rounds outward to whole pixels; boxes wholly outside the picture come out
    // empty and are skipped.
    const QRect box = inPicture.toAlignedRect().intersected(whole);
    if (box.isEmpty()) continue;
    found.push_back({b.classId, b.score, box});
  }
  return found;
}

std::vector<std::vector<float>> ObjectFinder::forward(const std::vector<float>& planes) {
  const size_t size = 3 * size_t(impl_->input) * size_t(impl_->input);
  // Planes of the wrong length give an empty result without running the net.
  if (planes.size() != size) return {};
  std::vector<std::vector<float>> result;
  try {
    for (const cv::Mat& m : impl_->run(planes.data())) {
      // A non-continuous output is cloned so that total() floats follow the pointer contiguously.
      const cv::Mat flat = m.isContinuous() ? m : m.clone();
      const float* p = flat.ptr<float>();
      result.emplace_back(p, p + flat.total());
    }
  } catch (const std::exception&) {
    return {};
  }
  ++impl_->calls;
  return result;
}

std::vector<QString> ObjectFinder::outputNames() const {
  std::vector<QString> names;
  for (const cv::String& s : impl_->outputs) names.push_back(QString::fromStdString(s));
  return names;
}

FinderKind ObjectFinder::kind() const { return impl_->kind; }
int ObjectFinder::inputSize() const { return impl_->input; }
std::uint64_t ObjectFinder::calls() const { return impl_->calls; }

}  // namespace movarix
