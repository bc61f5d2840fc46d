#pragma once
// The photo a benchmark measures: the file named by the environment variable Variable, else the
// corpus photo that the build names (VANTREL_BENCH_PHOTO). An unreadable file gives no bytes,
// which the benchmarks report as an error.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

inline std::vector<std::uint8_t> ReadBenchPhoto(const char* Variable) {
  const char* Path = std::getenv(Variable);
  std::ifstream In(Path ? Path : VANTREL_BENCH_PHOTO, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}
