// The embedded-image search over any byte sequence. Besides the sanitizers' checks (no read or
// write outside a buffer, no leak, no undefined behaviour) and libFuzzer's time limit, every
// result must agree with the buffer it came from; a fact that does not hold stops the run as a
// crash, with the input saved.

#include <cstddef>
#include <cstdint>

#include "ByteAccess.h"
#include "JPEGRecover.h"
#include "JpegRecoverProbe.h"

using vantrel::TBytes;
using vantrel::TEmbeddedCheck;
using vantrel::TEmbeddedImageInfo;
using vantrel::TJpegRecover;
using vantrel::TMemoryStream;
using vantrel::test::TJpegRecoverProbe;

namespace {

using vantrel::ByteAt;

void Expect(bool fact) {
  if (!fact) __builtin_trap();
}

std::int64_t Le16At(TBytes b, std::int64_t i) {
  return ByteAt(b, i) | (ByteAt(b, i + 1) << 8);
}

// Each listed image is a copy that starts with an SOI, is no longer than the buffer and has the
// size and dimensions its info reports; the indices on either side of the list give nothing.
void CheckListedImages(const TJpegRecover& engine, std::int64_t bufferSize) {
  Expect(engine.EmbeddedCount() >= 0);
  for (std::int32_t i = -1; i <= engine.EmbeddedCount(); ++i) {
    const TMemoryStream* stream = engine.GetEmbeddedImageStream(i);
    const TEmbeddedImageInfo info = engine.GetEmbeddedImageInfo(i);
    if (i < 0 || i == engine.EmbeddedCount()) {
      Expect(stream == nullptr && info.Size == 0 && info.Width == 0 && info.Height == 0);
      continue;
    }
    Expect(stream != nullptr && info.Size == stream->Size() && info.Size <= bufferSize);
    Expect(ByteAt(stream->Bytes(), 0) == 0xFF && ByteAt(stream->Bytes(), 1) == 0xD8);
    Expect(info.Width > 0 && info.Height > 0);
  }
}

// An accepted candidate's SOS offset points at an SOS marker inside the candidate, and its stream
// length, when there is one, ends on an EOI behind that marker, inside the candidate and the
// buffer. A rejected candidate has no stream length.
void CheckCandidate(const TJpegRecover& engine, TBytes buffer, std::int64_t start,
                    std::int64_t length) {
  const TEmbeddedCheck check = engine.CheckEmbeddedStream(buffer, start, length);
  if (!check.Accepted) {
    Expect(check.StreamLength == -1);
    return;
  }
  Expect(check.SosOffset > start && check.SosOffset < start + length);
  Expect(ByteAt(buffer, check.SosOffset - 1) == 0xFF && ByteAt(buffer, check.SosOffset) == 0xDA);
  if (check.StreamLength == -1) return;
  const std::int64_t end = start + check.StreamLength;
  Expect(end > check.SosOffset && end <= start + length && end <= vantrel::Size(buffer));
  Expect(ByteAt(buffer, end - 2) == 0xFF && ByteAt(buffer, end - 1) == 0xD9);
}

// The position of the first FF D8 in the buffer, or 0.
std::int64_t FirstSoi(TBytes buffer) {
  for (std::int64_t p = 0; p + 1 < vantrel::Size(buffer); ++p) {
    if (buffer[p] == 0xFF && buffer[p + 1] == 0xD8) return p;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TBytes buffer(data, size);
  const std::int64_t n = vantrel::Size(buffer);
  // One engine serves every input, Reset in between, as in a folder scan.
  static TJpegRecover engine;
  engine.Reset();
  engine.FindEmbeddedImages(buffer, 0, n);
  CheckListedImages(engine, n);

  // Candidates at the start, at the first SOI, and at a start and length taken from the input's
  // first bytes, which may lie before the buffer or reach past its end.
  CheckCandidate(engine, buffer, 0, n);
  const std::int64_t soi = FirstSoi(buffer);
  CheckCandidate(engine, buffer, soi, n - soi);
  const std::int64_t start = Le16At(buffer, 0) % (n + 16) - 8;
  const std::int64_t length = Le16At(buffer, 2) % (n + 16);
  CheckCandidate(engine, buffer, start, length);

  // The same search over part of the buffer, with an Exif stream noted on a sector boundary.
  engine.Reset();
  TJpegRecoverProbe::SetExifOffset(
      engine, static_cast<std::int32_t>(start & ~std::int64_t{TJpegRecover::kSectorSize - 1}));
  engine.FindEmbeddedImages(buffer, start, length);
  CheckListedImages(engine, n);
  return 0;
}
