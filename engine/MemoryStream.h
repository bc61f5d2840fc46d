#pragma once
// TMemoryStream: a growable in-memory byte stream with a position. Every image handed between
// the engine, the scanner and their callers is one. Ownership is explicit: a stream handed over
// travels as std::unique_ptr<TMemoryStream>; a lent one as a reference.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vantrel {

class TMemoryStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::span<const std::uint8_t> bytes)
      : FBytes(bytes.begin(), bytes.end()) {}
  // Takes the bytes over without copying them.
  explicit TMemoryStream(std::vector<std::uint8_t>&& bytes) : FBytes(std::move(bytes)) {}

  std::int64_t Size() const { return static_cast<std::int64_t>(FBytes.size()); }
  std::int64_t Position() const { return FPosition; }
  // Clamped to 0..Size().
  void Seek(std::int64_t position);
  void SetSize(std::int64_t size);  // Grows with zero bytes or shrinks; the position is clamped.

  // Reads up to `out.size()` bytes from the position; returns how many were read.
  std::int64_t Read(std::span<std::uint8_t> out);
  // Writes at the position, growing the stream as needed, and moves the position past the bytes.
  void Write(std::span<const std::uint8_t> bytes);
  // Replaces this stream's contents with a copy of `source`'s, position 0.
  void CopyFrom(const TMemoryStream& source);

  std::span<const std::uint8_t> Bytes() const { return FBytes; }
  std::span<std::uint8_t> Bytes() { return FBytes; }

 private:
  std::vector<std::uint8_t> FBytes;
  std::int64_t FPosition = 0;
};

}  // namespace vantrel
