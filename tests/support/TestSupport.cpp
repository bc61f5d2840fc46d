/*
 * Implements the helpers declared in TestSupport.h: a self-removing temporary folder, a FAT image
 * mounted through shell commands, whole-file reads and writes, and the listing of the photo
 * collection. TVfatImage builds on TTempDir: the image file and the mount point both live in its
 * folder, so unmounting must come before that folder is removed.
 */
#include "TestSupport.h"

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vantrel::test {

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in the buffer in place, so afterwards pattern holds the path of
  // the folder it created.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  // Restore permissions a test may have taken away, so that everything can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(FPath, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Only real directories are changed, since permissions would otherwise follow a link to its
    // target; removing an entry needs write and search rights on its parent.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  // Errors are swallowed so that a destructor never throws.
  std::filesystem::remove_all(FPath, ignored);
}

TVfatImage::TVfatImage() {
  if (::geteuid() != 0) {
    FWhyNot = "mounting a vfat image needs root";
    return;
  }
  const std::string image = (FDir / "card.img").string();
  // truncate makes an empty 8 MB file and mkfs.vfat formats it; the single quotes keep the shell
  // from splitting paths.
  const std::string mkfs =
      "truncate -s 8M '" + image + "' && mkfs.vfat '" + image + "' >/dev/null 2>&1";
  if (std::system(mkfs.c_str()) != 0) {
    FWhyNot = "mkfs.vfat (dosfstools) is not installed";
    return;
  }
  std::filesystem::create_directory(Root());
  const std::string mount =
      "mount -o loop -t vfat '" + image + "' '" + Root().string() + "' 2>/dev/null";
  if (std::system(mount.c_str()) != 0) {
    FWhyNot =
        "this machine does not let a vfat image be mounted (no free loop device, or no vfat "
        "driver in its kernel)";
    return;
  }
  FMounted = true;
}

TVfatImage::~TVfatImage() {
  // This body runs before FDir's destructor, so the mount is gone before the folder is deleted.
  if (FMounted) ::umount(Root().c_str());
}

TByteVector ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return TByteVector(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const TByteVector& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream failed, so this one check catches both a failed open and a
  // failed write.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path CorpusDir() {
  return VANTREL_CORPUS_DIR;
}

std::vector<std::string> CorpusJpegFiles() {
  std::vector<std::string> found;
  if (!std::filesystem::is_directory(CorpusDir())) return found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(CorpusDir())) {
    std::string ext = entry.path().extension().string();
    // Lower-casing the extension lets ".JPG" and ".Jpeg" match.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (entry.is_regular_file() && (ext == ".jpg" || ext == ".jpeg"))
      found.push_back(entry.path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string ParamNameForPath(const std::string& path, std::size_t index) {
  std::string name = std::filesystem::path(path).stem().string();
  for (char& c : name) {
    // For example "/x/my-photo.1.jpg" with index 3 gives stem "my-photo.1", then "my_photo_1_3".
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name + "_" + std::to_string(index);
}

}  // namespace vantrel::test
