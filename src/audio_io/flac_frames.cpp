// The last frame of a FLAC stream, found from the file's end by its two checksums.

#include "audio_io/flac_frames.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace trivox {
namespace {

// CRC-8 with polynomial x^8 + x^2 + x + 1, over the frame header.
uint8_t Crc8(std::span<const unsigned char> bytes) {
  uint8_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// The table of CRC-16 with polynomial x^16 + x^15 + x^2 + 1, over the whole frame.
constexpr std::array<uint16_t, 256> Crc16Table() {
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
    table[static_cast<std::size_t>(i)] = crc;
  }
  return table;
}

uint16_t Crc16(std::span<const unsigned char> bytes) {
  static constexpr std::array<uint16_t, 256> kTable = Crc16Table();
  uint16_t crc = 0;
  for (unsigned char b : bytes)
    crc = static_cast<uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ b) & 0xFF]);
  return crc;
}

// The number coded in bytes at 'at' the way frame headers code frame and sample numbers (a
// leading byte whose top bits count the bytes, then six bits a byte), and its byte count.
std::optional<std::pair<int64_t, int>> CodedNumber(std::span<const unsigned char> bytes,
                                                   std::size_t at) {
  if (at >= bytes.size()) return std::nullopt;
  const unsigned char lead = bytes[at];
  if (lead < 0x80) return std::make_pair(int64_t{lead}, 1);
  int count = 0;
  while (count < 8 && (lead & (0x80 >> count)) != 0) ++count;
  if (count < 2 || count > 7 || at + count > bytes.size()) return std::nullopt;
  int64_t value = count == 7 ? 0 : lead & (0xFF >> (count + 1));
  for (int i = 1; i < count; ++i) {
    const unsigned char next = bytes[at + i];
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  return std::make_pair(value, count);
}

struct FrameHeader {
  int64_t first_sample;
  int64_t block_size;
};

// The frame's first sample and its block size, read from a frame header at the start of bytes
// whose CRC-8 holds; nothing otherwise.
std::optional<FrameHeader> ReadFrameHeader(std::span<const unsigned char> bytes,
                                           int fixed_block_size) {
  if (bytes.size() < 6 || bytes[0] != 0xFF || (bytes[1] & 0xFE) != 0xF8) return std::nullopt;
  const bool variable_blocks = (bytes[1] & 1) != 0;
  const int block_code = bytes[2] >> 4, rate_code = bytes[2] & 0x0F;
  if (block_code == 0 || rate_code == 0x0F || (bytes[3] >> 4) > 10 || (bytes[3] & 1) != 0)
    return std::nullopt;
  const auto number = CodedNumber(bytes, 4);
  if (!number) return std::nullopt;
  std::size_t at = 4 + static_cast<std::size_t>(number->second);
  int64_t block_size = 0;
  if (block_code == 1) {
    block_size = 192;
  } else if (block_code <= 5) {
    block_size = int64_t{576} << (block_code - 2);
  } else if (block_code == 6 || block_code == 7) {
    const std::size_t size_bytes = block_code == 6 ? 1 : 2;
    if (at + size_bytes > bytes.size()) return std::nullopt;
    block_size = size_bytes == 1 ? bytes[at] : (bytes[at] << 8 | bytes[at + 1]);
    block_size += 1;
    at += size_bytes;
  } else {
    block_size = int64_t{256} << (block_code - 8);
  }
  at += rate_code == 12 ? 1 : (rate_code == 13 || rate_code == 14) ? 2 : 0;
  if (at >= bytes.size() || Crc8(bytes.first(at)) != bytes[at]) return std::nullopt;
  const int64_t first = variable_blocks ? number->first : number->first * fixed_block_size;
  return FrameHeader{first, block_size};
}

}  // namespace

std::optional<FlacFrameCount> FlacSamplesByFrames(std::span<const unsigned char> head,
                                                  std::span<const unsigned char> tail) {
  // "fLaC", the header of the STREAMINFO block, then its minimum block size.
  if (head.size() < 10 || head[0] != 'f' || head[1] != 'L' || head[2] != 'a' || head[3] != 'C' ||
      (head[4] & 0x7F) != 0)
    return std::nullopt;
  const int block_size = head[8] << 8 | head[9];
  if (block_size < 1) return std::nullopt;
  // Players and taggers append an ID3v1 tag: 128 bytes from "TAG" after the last frame.
  constexpr std::size_t kId3v1Bytes = 128;
  if (tail.size() > kId3v1Bytes && tail[tail.size() - kId3v1Bytes] == 'T' &&
      tail[tail.size() - kId3v1Bytes + 1] == 'A' && tail[tail.size() - kId3v1Bytes + 2] == 'G')
    tail = tail.first(tail.size() - kId3v1Bytes);
  // Every header whose CRC-8 holds; a frame runs from its header to the next one, or to the end.
  std::vector<std::pair<std::size_t, FrameHeader>> headers;
  for (std::size_t at = 0; at + 6 <= tail.size(); ++at) {
    if (tail[at] != 0xFF || (tail[at + 1] & 0xFE) != 0xF8) continue;
    if (const std::optional<FrameHeader> header = ReadFrameHeader(tail.subspan(at), block_size))
      headers.emplace_back(at, *header);
  }
  std::optional<FlacFrameCount> count;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const std::size_t start = headers[i].first;
    const std::size_t end = i + 1 < headers.size() ? headers[i + 1].first : tail.size();
    if (end - start < 8) continue;
    const std::span<const unsigned char> frame = tail.subspan(start, end - start);
    const uint16_t stored = static_cast<uint16_t>(frame[frame.size() - 2] << 8 | frame.back());
    if (Crc16(frame.first(frame.size() - 2)) != stored) continue;
    const int64_t held = headers[i].second.first_sample + headers[i].second.block_size;
    if (!count || held > count->samples) count = FlacFrameCount{held, end == tail.size()};
  }
  return count;
}

}  // namespace trivox
