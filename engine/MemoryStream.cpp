/*
 * Keeps one byte vector and one position shared by reads and writes; every method keeps the
 * position within 0..Size(), so Read and Write index from it directly.
 */
#include "MemoryStream.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

void TMemoryStream::Seek(std::int64_t position) {
  FPosition = std::clamp<std::int64_t>(position, 0, Size());
}

void TMemoryStream::SetSize(std::int64_t size) {
  FBytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
  FPosition = std::min(FPosition, Size());
}

std::int64_t TMemoryStream::Read(std::span<std::uint8_t> out) {
  const std::int64_t n =
      std::min<std::int64_t>(static_cast<std::int64_t>(out.size()), Size() - FPosition);
  // Zero when out is empty or the position is at the end.
  if (n <= 0) return 0;
  std::memcpy(out.data(), FBytes.data() + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

void TMemoryStream::Write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::int64_t end = FPosition + static_cast<std::int64_t>(bytes.size());
  // Growing example: 3 bytes at position 8 of a 10-byte stream make it 11 bytes.
  if (end > Size()) FBytes.resize(static_cast<std::size_t>(end));
  std::memcpy(FBytes.data() + FPosition, bytes.data(), bytes.size());
  FPosition = end;
}

void TMemoryStream::CopyFrom(const TMemoryStream& source) {
  FBytes = source.FBytes;
  FPosition = 0;
}

}  // namespace vantrel
