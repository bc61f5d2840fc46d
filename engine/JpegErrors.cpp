/*
 * Replaces libjpeg's default handlers: a fatal error longjmps to the caller's setjmp,
 * negative-level messages only count as warnings, and nothing is printed.
 */
#include "JpegErrors.h"

namespace vantrel {
namespace {

[[noreturn]] void ErrorExit(j_common_ptr Info) {
  // The cast holds because Public is TJpegErrors' first member.
  std::longjmp(reinterpret_cast<TJpegErrors*>(Info->err)->Escape, 1);
}

void EmitMessage(j_common_ptr Info, int Level) {
  if (Level < 0) ++reinterpret_cast<TJpegErrors*>(Info->err)->Warnings;
}

void OutputMessage(j_common_ptr) {}

}  // namespace

jpeg_error_mgr* InstallJpegErrors(TJpegErrors& Errors) {
  jpeg_std_error(&Errors.Public);
  Errors.Public.error_exit = ErrorExit;
  Errors.Public.emit_message = EmitMessage;
  Errors.Public.output_message = OutputMessage;
  return &Errors.Public;
}

}  // namespace vantrel
