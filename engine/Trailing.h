#pragma once
// Content behind a photo's end marker that belongs to the photo. Phones store whole files there:
// the images an MPF segment lists (gain maps, depth maps, second views), the items of the XMP
// container directory (motion-photo videos, gain maps) and videos written right behind the
// picture. Such content is kept byte for byte; anything else behind the end marker is trailing
// garbage.

#include <cstdint>
#include <span>

namespace vantrel {

// How far the content that the photo in Stream declares behind its end marker reaches: the offset
// of the first byte behind it, from EndOfImage (nothing declared) to Stream's size. EndOfImage is
// the offset just behind the primary image's EOI; one outside 0 .. size is clamped. The header
// segments in front of EndOfImage are read for the declarations:
// - the MPF segment (APP2 "MPF\0"): every image its MP entries list apart from the primary, each
//   a JPEG that starts with FF D8 FF;
// - the XMP packet (APP1): the items of its container directory after the primary, stored one
//   after the other (with the paddings the directory gives) behind the primary; an item whose MIME
//   type names JPEG, PNG or ISO media must start as that format does, others are taken as the
//   directory's lengths say. Or the older micro-video offset: a video that many bytes before the
//   end of the file;
// - an ISO media file (first box `ftyp`) right behind the end marker or the declared content,
//   through its last box.
// Offsets in a declaration are those of the original file, and a repaired stream may be shorter
// than the file was. The first declared item is therefore looked for where the declaration puts
// it, then where the declaration puts it relative to the end of the primary image, then right
// behind the end marker; the other items keep their declared distances from it. An item that does
// not start with what its format says there, or that starts outside the stream, is not kept; one
// that runs past the end of the stream is kept up to its end. Reads only inside Stream; every
// byte sequence gives an answer, in time that grows linearly with the stream.
std::int64_t DeclaredTrailingEnd(std::span<const std::uint8_t> Stream, std::int64_t EndOfImage);

}  // namespace vantrel
