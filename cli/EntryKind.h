#pragma once
// What a path named on the command line is, in words, for the messages that refuse it.

#include <string>

namespace vantrel::cli {

// "a folder", "a file", "a FIFO (named pipe)", "a socket", "a device", "a loop of symbolic
// links", "a symbolic link to a missing entry", "not reachable (REASON)", or "missing", with
// symbolic links followed.
std::string DescribeEntry(const std::string& path);

// Throws TInputError unless path is an existing folder: "Folder does not exist. (PATH)" when
// nothing is there, else a message naming what it is instead.
void RequireFolder(const std::string& path);

// Throws TInputError unless path is an existing regular file: "File does not exist: PATH" when
// nothing is there, else a message naming what it is instead.
void RequireFile(const std::string& path);

}  // namespace vantrel::cli
