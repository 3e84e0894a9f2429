/*
 * Holds a bitmap in memory as one byte vector laid out as a BMP file without its 14-byte file
 * header: a 40-byte info header, for depths up to 8 a full table of 2^bits colours, then rows
 * stored bottom-up and padded to four bytes. allocate builds that layout and is the one place the
 * size fields are set; loadBmp checks a file's headers and bounds in 64 bits before allocating,
 * then copies its table and rows in; toBmp puts the file header back in front. Pixels go in and
 * out as 0x00BBGGRR colours through getPixel and setPixel, indexed depths choosing the nearest
 * table colour, while row24 and rowBytes hand out raw rows. A failed allocate, load or copy leaves
 * the bitmap empty through clear.
 */
#include "picture/pixel_bitmap.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <new>

namespace movarix {
namespace {

// The file header is not kept in dib_; toBmp writes it in front of the vector.
constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;
// The older header with 16-bit sizes and 3-byte table entries, only read, never written.
constexpr int kCoreHeaderSize = 12;
// A BMP file records its size in 32 bits; we stay below 2 GiB so that every offset also fits
// a signed int and a QByteArray on any platform.
constexpr std::int64_t kMaxFileSize = 0x7FFFFFFF;

// Depths allocate and an info-header load accept; a core header also refuses 16 and 32.
bool supportedDepth(int bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// A full table: 2, 16 or 256 entries for 1, 4 or 8 bits, none for direct colour.
int tableEntriesFor(int bits) { return bits <= 8 ? 1 << bits : 0; }

// Row bytes rounded up to a multiple of four: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 =
// 4 words, 16 bytes.
std::int64_t strideFor(std::int64_t width, int bits) { return (width * bits + 31) / 32 * 4; }

// Red in the low byte, blue in the third, the order every colour of this file uses.
std::uint32_t rgb(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }

// As common BMP decoders read RGB555: the 5 bits become the top bits, the low 3 bits are 0.
unsigned expand5(unsigned v) { return v << 3; }

// The fixed colour table of a blank indexed image, as 0x00BBGGRR.
std::uint32_t defaultTableColour(int bits, unsigned index) {
  static constexpr std::uint32_t kVga[16] = {
      0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0,
      0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
  switch (bits) {
    case 1:
      // Black for index 0, white for 1.
      return index ? 0xFFFFFF : 0;
    case 4:
      return kVga[index & 15];
    default:
      // The index split 3-3-2 into red, green and blue, each scaled to 0..255: index 0xFF gives 7
      // * 255 / 7, 7 * 255 / 7 and 3 * 255 / 3, white.
      return rgb((index >> 5) * 255 / 7, ((index >> 2) & 7) * 255 / 7, (index & 3) * 255 / 3);
  }
}

}  // namespace

bool PixelBitmap::allocate(int width, int height, int bits, std::uint8_t fill) {
  if (width <= 0 || height <= 0 || !supportedDepth(bits)) {
    clear();
    return false;
  }
  // pixelOffset counts from the start of dib_, not of the file; toBmp adds the 14 bytes.
  const std::int64_t stride = strideFor(width, bits);
  const int entries = tableEntriesFor(bits);
  const std::int64_t pixelOffset = kInfoHeaderSize + 4 * static_cast<std::int64_t>(entries);
  // Checked by division first: stride * height alone can overflow 64 bits at extreme sizes.
  if (height > (kMaxFileSize - kFileHeaderSize - pixelOffset) / stride) {
    clear();
    return false;
  }
  // The earlier check keeps total plus the file header within kMaxFileSize, so the int and
  // qsizetype casts here and in toBmp cannot overflow.
  const std::int64_t total = pixelOffset + stride * height;
  // An image re-created at the same size (the difference map, every tick) keeps its buffer;
  // one much smaller than the last gives the memory back.
  if (dib_.capacity() / 2 > static_cast<std::size_t>(total)) clear();
  try {
    // assign puts the fill in every byte, header and table included; those are zeroed below.
    dib_.assign(static_cast<std::size_t>(total), fill);
  } catch (const std::bad_alloc&) {
    clear();
    return false;
  }
  // The fields change only once the buffer exists, so a failure leaves the cleared state.
  width_ = width;
  height_ = height;
  bits_ = bits;
  stride_ = static_cast<int>(stride);
  tableEntries_ = entries;
  pixelOffset_ = static_cast<std::size_t>(pixelOffset);

  std::uint8_t* h = dib_.data();
  // With fill 0, assign has already zeroed everything.
  if (fill != 0) {
    // Only the pixels take the fill: header, table and row padding are 0.
    std::memset(h, 0, static_cast<std::size_t>(pixelOffset));
    // Bytes a row really uses: 5 pixels at 24 bits use 15 of 16, so one padding byte a row is
    // zeroed; with no padding the loop does not run.
    const std::size_t used = static_cast<std::size_t>((std::int64_t{width} * bits + 7) / 8);
    for (int y = 0; y < height && used < static_cast<std::size_t>(stride); ++y) {
      std::memset(h + pixelOffset + y * stride + used, 0, static_cast<std::size_t>(stride) - used);
    }
  }
  // Height is written positive, which marks the rows as stored bottom-up, matching rowOffset.
  qToLittleEndian<quint32>(kInfoHeaderSize, h + 0);
  qToLittleEndian<quint32>(static_cast<std::uint32_t>(width), h + 4);
  qToLittleEndian<quint32>(static_cast<std::uint32_t>(height), h + 8);
  qToLittleEndian<quint16>(1, h + 12);
  qToLittleEndian<quint16>(static_cast<std::uint32_t>(bits), h + 14);
  qToLittleEndian<quint32>(0, h + 16);  // uncompressed
  qToLittleEndian<quint32>(static_cast<std::uint32_t>(stride * height), h + 20);
  // Resolutions and colour counts stay 0: a full table of 2^bits entries follows.
  return true;
}

void PixelBitmap::clear() {
  dib_.clear();
  // clear alone would keep the capacity; shrink_to_fit hands the memory back.
  dib_.shrink_to_fit();
  width_ = height_ = bits_ = stride_ = tableEntries_ = 0;
  pixelOffset_ = 0;
}

bool PixelBitmap::loadBmp(const QByteArray& bytes) {
  // Cleared first, so every false return below leaves the bitmap empty.
  clear();
  const std::int64_t size = bytes.size();
  if (size < kFileHeaderSize + kInfoHeaderSize) return false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
  if (p[0] != 'B' || p[1] != 'M') return false;
  // A recorded size above the bytes given means a truncated file; a smaller one is accepted.
  if (qFromLittleEndian<quint32>(p + 2) > static_cast<std::uint64_t>(size)) return false;
  const std::int64_t offBits = qFromLittleEndian<quint32>(p + 10);

  const std::uint32_t headerSize = qFromLittleEndian<quint32>(p + 14);
  std::int64_t width = 0;
  std::int64_t height = 0;
  int bits = 0;
  bool topDown = false;
  int tableEntrySize = 4;
  std::int64_t fileEntries = 0;
  if (headerSize == kInfoHeaderSize) {
    width = static_cast<std::int32_t>(qFromLittleEndian<quint32>(p + 18));
    height = static_cast<std::int32_t>(qFromLittleEndian<quint32>(p + 22));
    bits = qFromLittleEndian<quint16>(p + 28);
    // Any nonzero compression field is refused, bit-field masks among them.
    if (qFromLittleEndian<quint32>(p + 30) != 0) return false;  // compressed or bit-field masks
    if (!supportedDepth(bits)) return false;
    // A negative height marks top-down rows; height is 64-bit here, so negating the smallest int32
    // cannot overflow.
    if (height < 0) {
      topDown = true;
      height = -height;
    }
    if (bits <= 8) {
      // Colours-used count: 0 means the full table; fewer leave the remaining entries zero, as
      // allocate made them; more than the depth allows is refused.
      const std::int64_t used = qFromLittleEndian<quint32>(p + 46);
      if (used > tableEntriesFor(bits)) return false;
      fileEntries = used == 0 ? tableEntriesFor(bits) : used;
    }
  } else if (headerSize == kCoreHeaderSize) {
    // Core sizes are unsigned 16-bit, so these rows are always bottom-up.
    width = qFromLittleEndian<quint16>(p + 18);
    height = qFromLittleEndian<quint16>(p + 20);
    bits = qFromLittleEndian<quint16>(p + 24);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
    tableEntrySize = 3;
    fileEntries = tableEntriesFor(bits);
  } else {
    return false;
  }
  if (width <= 0 || height <= 0) return false;

  // Everything the image needs must lie inside the bytes given, checked in 64 bits before any
  // allocation: the pixel rows bound the allocation by the length of the file itself.
  const std::int64_t tableOffset = kFileHeaderSize + headerSize;
  if (tableOffset + fileEntries * tableEntrySize > size) return false;
  const std::int64_t stride = strideFor(width, bits);
  // Division keeps stride * height from overflowing; passing it means the rows lie inside the
  // file, so height is also bounded by the file length.
  if (offBits > size || height > (size - offBits) / stride) return false;

  if (!allocate(static_cast<int>(width), static_cast<int>(height), bits)) return false;

  // Table entries are widened to four bytes each; the fourth stays 0 from allocate.
  std::uint8_t* table = dib_.data() + kInfoHeaderSize;
  for (std::int64_t i = 0; i < fileEntries; ++i) {
    const std::uint8_t* entry = p + tableOffset + i * tableEntrySize;
    table[i * 4 + 0] = entry[0];
    table[i * 4 + 1] = entry[1];
    table[i * 4 + 2] = entry[2];
  }
  const std::uint8_t* rows = p + offBits;
  for (std::int64_t r = 0; r < height; ++r) {
    // Row r of dib_ is the r-th from the bottom; in a top-down file that is stored row height - 1
    // - r.
    const std::int64_t stored = topDown ? height - 1 - r : r;
    std::memcpy(dib_.data() + pixelOffset_ + r * stride, rows + stored * stride,
                static_cast<std::size_t>(stride));
  }
  if (bits == 32) {
    // The fourth byte is unused in an uncompressed 32-bit image; keep it 0 as we write it.
    for (std::size_t i = pixelOffset_ + 3; i < dib_.size(); i += 4) dib_[i] = 0;
  }
  return true;
}

// Without a colour the pixels stay zero: black, or index 0 of the default table.
void PixelBitmap::createBlank(int width, int height, int bitDepth,
                              std::optional<std::uint32_t> colour) {
  // A 24-bit grey (white, say) is one byte repeated: the rows are filled with it as they are
  // allocated, in one pass (the difference map is made anew every tick).
  if (colour && bitDepth == 24 && (*colour & 0xFF) == ((*colour >> 8) & 0xFF) &&
      (*colour & 0xFF) == ((*colour >> 16) & 0xFF)) {
    allocate(width, height, bitDepth, static_cast<std::uint8_t>(*colour));
    return;
  }
  if (!allocate(width, height, bitDepth)) return;
  if (tableEntries_ > 0) {
    std::uint8_t* table = dib_.data() + kInfoHeaderSize;
    for (int i = 0; i < tableEntries_; ++i) {
      const std::uint32_t c = defaultTableColour(bitDepth, static_cast<unsigned>(i));
      table[i * 4 + 0] = static_cast<std::uint8_t>(c >> 16);
      table[i * 4 + 1] = static_cast<std::uint8_t>(c >> 8);
      table[i * 4 + 2] = static_cast<std::uint8_t>(c);
    }
  }
  if (!colour) return;
  // Fill the top row pixel by pixel, then copy it to every other row.
  for (int x = 0; x < width; ++x) setPixel(x, 0, *colour);
  const std::uint8_t* first = dib_.data() + rowOffset(0);
  for (int y = 1; y < height; ++y) {
    std::memcpy(dib_.data() + rowOffset(y), first, static_cast<std::size_t>(stride_));
  }
}

void PixelBitmap::copyFrom(const PixelBitmap& other) {
  // Copying onto itself is skipped.
  if (&other == this) return;
  if (other.isEmpty()) {
    clear();
    return;
  }
  try {
    dib_ = other.dib_;
  } catch (const std::bad_alloc&) {
    clear();
    return;
  }
  // Fields are taken only after the vector copy succeeded.
  width_ = other.width_;
  height_ = other.height_;
  bits_ = other.bits_;
  stride_ = other.stride_;
  tableEntries_ = other.tableEntries_;
  pixelOffset_ = other.pixelOffset_;
}

// y counts from the top while rows are stored bottom-up: with height 3, y = 0 lands at 2 * stride.
std::size_t PixelBitmap::rowOffset(int y) const {
  return pixelOffset_ +
         static_cast<std::size_t>(height_ - 1 - y) * static_cast<std::size_t>(stride_);
}

std::uint32_t PixelBitmap::tableColour(unsigned index) const {
  // Entries are stored blue, green, red; an index under 2^bits always lies inside the full table
  // allocate reserves.
  const std::uint8_t* entry = dib_.data() + kInfoHeaderSize + index * 4;
  return rgb(entry[2], entry[1], entry[0]);
}

// Squared distance in RGB; ties keep the lower index, and with no table the result is 0.
unsigned PixelBitmap::nearestIndex(std::uint32_t colour) const {
  const int r = static_cast<int>(colour & 0xFF);
  const int g = static_cast<int>((colour >> 8) & 0xFF);
  const int b = static_cast<int>((colour >> 16) & 0xFF);
  unsigned best = 0;
  int bestDistance = 0x7FFFFFFF;
  for (int i = 0; i < tableEntries_; ++i) {
    const std::uint32_t c = tableColour(static_cast<unsigned>(i));
    const int dr = r - static_cast<int>(c & 0xFF);
    const int dg = g - static_cast<int>((c >> 8) & 0xFF);
    const int db = b - static_cast<int>((c >> 16) & 0xFF);
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<unsigned>(i);
    }
  }
  return best;
}

std::uint32_t PixelBitmap::getPixel(int x, int y) const {
  // Outside the bitmap or when empty the answer is 0, black.
  if (dib_.empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const std::uint8_t* row = dib_.data() + rowOffset(y);
  switch (bits_) {
    case 1:
      // The leftmost pixel of each byte is its high bit; at 4 bits an even x is the high nibble.
      return tableColour((row[x >> 3] >> (7 - (x & 7))) & 1);
    case 4:
      return tableColour((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15);
    case 8:
      return tableColour(row[x]);
    case 16: {
      // Five bits each of red, green, blue, bit 15 ignored: 0x7FFF gives 31 << 3 = 248 per
      // channel.
      const unsigned v = qFromLittleEndian<quint16>(row + x * 2);
      return rgb(expand5((v >> 10) & 31), expand5((v >> 5) & 31), expand5(v & 31));
    }
    case 24: {
      const std::uint8_t* px = row + x * 3;
      return rgb(px[2], px[1], px[0]);
    }
    default: {
      const std::uint8_t* px = row + x * 4;
      return rgb(px[2], px[1], px[0]);
    }
  }
}

void PixelBitmap::setPixel(int x, int y, std::uint32_t colour) {
  if (dib_.empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return;
  std::uint8_t* row = dib_.data() + rowOffset(y);
  const auto r = static_cast<std::uint8_t>(colour);
  const auto g = static_cast<std::uint8_t>(colour >> 8);
  const auto b = static_cast<std::uint8_t>(colour >> 16);
  switch (bits_) {
    case 1: {
      const auto mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
      // Any nonzero nearest index sets the bit.
      if (nearestIndex(colour)) {
        row[x >> 3] |= mask;
      } else {
        row[x >> 3] &= static_cast<std::uint8_t>(~mask);
      }
      break;
    }
    case 4: {
      const unsigned index = nearestIndex(colour);
      std::uint8_t& cell = row[x >> 1];
      cell = (x & 1) ? static_cast<std::uint8_t>((cell & 0xF0) | index)
                     : static_cast<std::uint8_t>((cell & 0x0F) | (index << 4));
      break;
    }
    case 8:
      row[x] = static_cast<std::uint8_t>(nearestIndex(colour));
      break;
    case 16:
      // Each channel keeps its top five bits, so 255 reads back as 248.
      qToLittleEndian<quint16>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3), row + x * 2);
      break;
    case 24:
      row[x * 3 + 0] = b;
      row[x * 3 + 1] = g;
      row[x * 3 + 2] = r;
      break;
    default:
      row[x * 4 + 0] = b;
      row[x * 4 + 1] = g;
      row[x * 4 + 2] = r;
      row[x * 4 + 3] = 0;
      break;
  }
}

QByteArray PixelBitmap::toBmp() const {
  if (dib_.empty()) return {};
  const auto total = static_cast<qsizetype>(kFileHeaderSize + dib_.size());
  QByteArray bytes(total, Qt::Uninitialized);
  auto* p = reinterpret_cast<std::uint8_t*>(bytes.data());
  p[0] = 'B';
  p[1] = 'M';
  qToLittleEndian<quint32>(static_cast<std::uint32_t>(total), p + 2);
  qToLittleEndian<quint32>(0, p + 6);
  // Both the file size and the pixel offset count from the start of the file, the header included.
  qToLittleEndian<quint32>(static_cast<std::uint32_t>(kFileHeaderSize + pixelOffset_), p + 10);
  std::memcpy(p + kFileHeaderSize, dib_.data(), dib_.size());
  return bytes;
}

const std::uint8_t* PixelBitmap::row24(int y) const {
  // Only 24-bit rows come back; packBgr then copies them whole and falls back to getPixel on null.
  if (dib_.empty() || bits_ != 24 || y < 0 || y >= height_) return nullptr;
  return dib_.data() + rowOffset(y);
}

std::uint8_t* PixelBitmap::row24(int y) {
  if (dib_.empty() || bits_ != 24 || y < 0 || y >= height_) return nullptr;
  return dib_.data() + rowOffset(y);
}

const std::uint8_t* PixelBitmap::rowBytes(int y) const {
  // Any depth: the row's packed bytes as stored, padding included.
  if (dib_.empty() || y < 0 || y >= height_) return nullptr;
  return dib_.data() + rowOffset(y);
}

std::uint8_t* PixelBitmap::rowBytes(int y) {
  if (dib_.empty() || y < 0 || y >= height_) return nullptr;
  return dib_.data() + rowOffset(y);
}

}  // namespace movarix
