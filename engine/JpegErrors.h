#pragma once
// The error manager that every libjpeg-turbo call of ours installs: an error ends in a longjmp
// back to the call that started the work, warnings are counted, nothing is printed, and the
// library never exits the process.

#include <csetjmp>
#include <cstddef>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace vantrel {

struct TJpegErrors {
  jpeg_error_mgr Public{};  // first, so that a j_common_ptr's err points at the whole struct
  std::jmp_buf Escape{};
  int Warnings = 0;  // messages of a negative level: corrupt data that libjpeg read past
};

// Sets Errors up and returns the manager for the err field of a compress or decompress struct.
// The caller calls setjmp(Errors.Escape) before any libjpeg call; nothing with a destructor may
// live between that setjmp and a longjmp back to it.
jpeg_error_mgr* InstallJpegErrors(TJpegErrors& Errors);

}  // namespace vantrel
