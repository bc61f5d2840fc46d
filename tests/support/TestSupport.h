#pragma once
// Shared test helpers: byte buffers, temporary folders, file I/O.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::test {

using TByteVector = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with everything in it on
// destruction.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path operator/(const std::string& name) const { return FPath / name; }

 private:
  std::filesystem::path FPath;
};

// A FAT file system mounted from an image in a temporary folder, as on memory cards, where
// "a.jpg" and "A.JPG" name one file. Mounting needs root, a loop device, the kernel's vfat driver
// and mkfs.vfat (dosfstools); where one is missing, Mounted() is false and WhyNot() says which.
// Unmounted on destruction.
class TVfatImage {
 public:
  TVfatImage();
  ~TVfatImage();
  TVfatImage(const TVfatImage&) = delete;
  TVfatImage& operator=(const TVfatImage&) = delete;

  bool Mounted() const { return FMounted; }
  const std::string& WhyNot() const { return FWhyNot; }
  std::filesystem::path Root() const { return FDir / "card"; }

 private:
  TTempDir FDir;
  bool FMounted = false;
  std::string FWhyNot;
};

TByteVector ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const TByteVector& bytes);

// The shared read-only photo collection beside the project.
std::filesystem::path CorpusDir();

// Every .jpg and .jpeg file of the collection (any case), sorted; none when it is missing.
std::vector<std::string> CorpusJpegFiles();

// A test-parameter name for a file path: its stem with every character other than letters and
// digits turned into '_', then '_' and the parameter's index.
std::string ParamNameForPath(const std::string& path, std::size_t index);

}  // namespace vantrel::test
