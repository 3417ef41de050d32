/*
 * Turns a list of equally sized images into the bytes of one animated GIF, held in memory.
 * encode_gif first maps the pixels of all frames to one shared palette, because the colour table
 * is written ahead of the frames, and only then emits header, table, loop block and images. Each
 * frame's indices go through lzw, which hands its codes to a CodeWriter for packing into bytes.
 * Refused input gives an empty array, not a partial file.
 */
#include "gif_writer.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace zorva::tools {

namespace {

// Writes variable-width codes least significant bit first, in sub-blocks of at most 255 bytes.
class CodeWriter {
 public:
  explicit CodeWriter(QByteArray& out) : out_(out) {}
  void write(int code, int bits) {
    // At most 7 bits wait here between calls and a code has at most 12, so the 19 bits of the
    // worst case fit the accumulator.
    acc_ |= static_cast<std::uint32_t>(code) << nbits_;
    nbits_ += bits;
    while (nbits_ >= 8) {
      push(static_cast<char>(acc_ & 0xff));
      acc_ >>= 8;
      nbits_ -= 8;
    }
  }
  // Must be the last call: leftover bits go out as one byte, padded with zeros at the top.
  void finish() {
    if (nbits_ > 0) push(static_cast<char>(acc_ & 0xff));
    flush_block();
    out_.append('\0');  // block terminator
  }

 private:
  void push(char b) {
    block_.append(b);
    if (block_.size() == 255) flush_block();
  }
  void flush_block() {
    if (block_.isEmpty()) return;
    out_.append(static_cast<char>(block_.size()));
    out_.append(block_);
    block_.clear();
  }
  QByteArray& out_;
  QByteArray block_;
  std::uint32_t acc_ = 0;
  int nbits_ = 0;
};

void lzw(const std::vector<std::uint8_t>& indices, int min_code_size, QByteArray& out) {
  out.append(static_cast<char>(min_code_size));
  CodeWriter w(out);
  const int clear = 1 << min_code_size, end = clear + 1;
  int code_size = min_code_size + 1;
  int last_code = end;
  std::unordered_map<std::uint32_t, int> dict;
  w.write(clear, code_size);
  if (indices.empty()) {
    w.write(end, code_size);
    w.finish();
    return;
  }
  int prefix = indices[0];
  for (std::size_t i = 1; i < indices.size(); ++i) {
    // A prefix code needs at most 12 bits, so moving it up by 8 leaves room for the next index and
    // gives each pair its own key.
    const std::uint32_t key = static_cast<std::uint32_t>(prefix) << 8 | indices[i];
    auto it = dict.find(key);
    if (it != dict.end()) {
      prefix = it->second;
      continue;
    }
    w.write(prefix, code_size);
    // With min_code_size 2, clear is 4 and end is 5, so the first new entry is 6. Adding entry 8
    // moves the codes from 3 to 4 bits.
    dict.emplace(key, ++last_code);
    // The reader widens its codes once the table's next code needs another bit.
    if (last_code >= (1 << code_size) && code_size < 12) ++code_size;
    // Codes cannot grow past 12 bits, so the table restarts here. The clear code itself still goes
    // out at the old width, before code_size is reset.
    if (last_code == 4095) {
      w.write(clear, code_size);
      dict.clear();
      code_size = min_code_size + 1;
      last_code = end;
    }
    prefix = indices[i];
  }
  w.write(prefix, code_size);
  w.write(end, code_size);
  w.finish();
}

void put16(QByteArray& out, int v) {
  out.append(static_cast<char>(v & 0xff));
  out.append(static_cast<char>((v >> 8) & 0xff));
}

}  // namespace

QByteArray encode_gif(const std::vector<GifFrame>& frames) {
  if (frames.empty()) return {};
  const QSize size = frames[0].image.size();
  // The palette: index 0 is transparent, then every opaque colour in order of first use.
  std::map<QRgb, int> palette_index;
  std::vector<QRgb> palette{0};
  bool has_transparent = false;
  std::vector<std::vector<std::uint8_t>> indexed;
  for (const GifFrame& f : frames) {
    if (f.image.size() != size) return {};
    const QImage im = f.image.convertToFormat(QImage::Format_ARGB32);
    std::vector<std::uint8_t> idx;
    idx.reserve(static_cast<std::size_t>(size.width() * size.height()));
    for (int y = 0; y < im.height(); ++y)
      for (int x = 0; x < im.width(); ++x) {
        const QRgb c = im.pixel(x, y);
        if (qAlpha(c) < 128) {
          has_transparent = true;
          idx.push_back(0);
          continue;
        }
        // Forcing full alpha lets pixels of one colour with alpha 130 and 255 share an entry.
        const QRgb opaque = c | 0xff000000u;
        auto [it, fresh] = palette_index.emplace(opaque, static_cast<int>(palette.size()));
        if (fresh) {
          // Index 0 is taken in advance, so 255 opaque colours fit.
          if (palette.size() == 256) return {};
          palette.push_back(opaque);
        }
        idx.push_back(static_cast<std::uint8_t>(it->second));
      }
    indexed.push_back(std::move(idx));
  }
  // The table length must be a power of two: 5 entries give 3 bits and a table of 8, its tail
  // filled with black.
  int bits = 1;
  while ((1 << bits) < static_cast<int>(palette.size())) ++bits;
  const int table_size = 1 << bits;

  QByteArray out("GIF89a");
  put16(out, size.width());
  put16(out, size.height());
  out.append(static_cast<char>(0x80 | ((bits - 1) << 4) | (bits - 1)));  // global table, its size
  out.append('\0');                                                      // background colour index
  out.append('\0');                                                      // pixel aspect ratio
  for (int i = 0; i < table_size; ++i) {
    const QRgb c = i < static_cast<int>(palette.size()) ? palette[static_cast<std::size_t>(i)] : 0;
    out.append(static_cast<char>(qRed(c)));
    out.append(static_cast<char>(qGreen(c)));
    out.append(static_cast<char>(qBlue(c)));
  }
  // Loop for ever.
  out.append("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
  put16(out, 0);
  out.append('\0');
  for (std::size_t f = 0; f < frames.size(); ++f) {
    out.append("\x21\xf9\x04", 3);
    // Each frame replaces the last (disposal: restore to background), index 0 transparent.
    out.append(static_cast<char>((2 << 2) | (has_transparent ? 1 : 0)));
    // Rounds to the nearest hundredth: 80 ms gives 8, 14 ms gives 1, and 4 ms would give 0 but is
    // raised to 1.
    put16(out, std::max(1, (frames[f].delay_ms + 5) / 10));
    out.append('\0');
    out.append('\0');
    out.append('\x2c');
    put16(out, 0);
    put16(out, 0);
    put16(out, size.width());
    put16(out, size.height());
    out.append('\0');  // no local table, not interlaced
    // GIF wants a minimum code size of at least 2, even for a two-colour table.
    lzw(indexed[f], std::max(2, bits), out);
  }
  out.append('\x3b');
  return out;
}

}  // namespace zorva::tools
