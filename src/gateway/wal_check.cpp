#include "gateway/wal_check.h"

#include <cstdint>
#include <cstring>

namespace trelvo::gateway {
namespace {

constexpr size_t kHeaderSize = 32;
constexpr size_t kFrameHeaderSize = 24;
constexpr uint32_t kMagicLittleEndian = 0x377f0682;
constexpr uint32_t kMagicBigEndian = 0x377f0683;
constexpr uint32_t kIndexVersion = 3007000;
/// The index's header: two copies of 48 bytes, in the writer's byte order.
constexpr size_t kIndexHeaderSize = 48;

uint32_t BigEndian(std::string_view bytes, size_t at) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

uint32_t LittleEndian(std::string_view bytes, size_t at) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return (uint32_t{b[3]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[1]} << 8) | b[0];
}

/// SQLite's running checksum over `bytes` (a multiple of 8), continued from `sums`.
void Checksum(std::string_view bytes, bool big_endian, uint32_t sums[2]) {
  for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    const uint32_t x0 = big_endian ? BigEndian(bytes, at) : LittleEndian(bytes, at);
    const uint32_t x1 = big_endian ? BigEndian(bytes, at + 4) : LittleEndian(bytes, at + 4);
    sums[0] += x0 + sums[1];
    sums[1] += x1 + sums[0];
  }
}

/// The last committed frame that the log's last writer recorded in its index, or -1 when the
/// index is missing, torn, or belongs to another generation of the log.
long long IndexedFrames(std::string_view shm, std::string_view wal_salts) {
  if (shm.size() < 2 * kIndexHeaderSize) return -1;
  if (std::memcmp(shm.data(), shm.data() + kIndexHeaderSize, kIndexHeaderSize) != 0) return -1;
  uint32_t version = 0;
  uint32_t frames = 0;
  std::memcpy(&version, shm.data(), 4);
  std::memcpy(&frames, shm.data() + 16, 4);
  const bool initialised = shm[12] == 1;
  if (version != kIndexVersion || !initialised || shm.substr(32, 8) != wal_salts) return -1;
  return frames;
}

}  // namespace

std::string WalProblem(std::string_view wal, std::string_view shm) {
  // Shorter than a header: a log whose first write a crash cut off; nothing in it was committed.
  if (wal.size() < kHeaderSize) return {};
  const uint32_t magic = BigEndian(wal, 0);
  const uint32_t page_size = BigEndian(wal, 8);
  const bool big_endian = magic == kMagicBigEndian;
  uint32_t sums[2] = {0, 0};
  Checksum(wal.substr(0, 24), big_endian, sums);
  const bool page_size_ok =
      page_size >= 512 && page_size <= 65536 && (page_size & (page_size - 1)) == 0;
  if ((magic != kMagicLittleEndian && magic != kMagicBigEndian) || !page_size_ok ||
      sums[0] != BigEndian(wal, 24) || sums[1] != BigEndian(wal, 28)) {
    return "its header is damaged, so none of its " + std::to_string(wal.size() - kHeaderSize) +
           " bytes of messages would be read";
  }
  const std::string_view salts = wal.substr(16, 8);
  const size_t frame_size = kFrameHeaderSize + page_size;
  const size_t whole_frames = (wal.size() - kHeaderSize) / frame_size;
  auto frame = [&](size_t i) { return wal.substr(kHeaderSize + i * frame_size, frame_size); };

  // Replay as SQLite does: frames of this log (its salts) whose checksums hold, in order.
  size_t replayed = 0;
  size_t committed = 0;
  while (replayed < whole_frames) {
    const std::string_view f = frame(replayed);
    if (f.substr(8, 8) != salts || BigEndian(f, 0) == 0) break;
    uint32_t next[2] = {sums[0], sums[1]};
    Checksum(f.substr(0, 8), big_endian, next);
    Checksum(f.substr(kFrameHeaderSize), big_endian, next);
    if (next[0] != BigEndian(f, 16) || next[1] != BigEndian(f, 20)) break;
    sums[0] = next[0];
    sums[1] = next[1];
    ++replayed;
    if (BigEndian(f, 4) != 0) committed = replayed;
  }
  // Frames of this log after the one that stopped the replay were written after it: the damage
  // is in the middle, and what follows it would be dropped. (Frames with other salts are left
  // over from an earlier round of the log, and a damaged last frame is a write a crash cut.)
  for (size_t i = replayed + 1; i < whole_frames; ++i) {
    if (frame(i).substr(8, 8) == salts) {
      return "frame " + std::to_string(replayed + 1) + " of " + std::to_string(whole_frames) +
             " (at byte " + std::to_string(kHeaderSize + replayed * frame_size) +
             ") is damaged, and the log would be replayed only up to it";
    }
  }
  const long long indexed = IndexedFrames(shm, salts);
  if (indexed > static_cast<long long>(committed)) {
    return "its index counts " + std::to_string(indexed) + " committed frames, and only " +
           std::to_string(committed) + " replay";
  }
  return {};
}

}  // namespace trelvo::gateway
