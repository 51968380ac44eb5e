#pragma once
// What the two profile benches share: a fresh temporary folder, the key of the i-th file
// of their made-up trees, and the median of their rounds.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

namespace tess::bench {

// A new folder under the temporary folder, named prefix-XXXXXX; ends the program when it
// cannot be made.
inline std::string MakeTempFolder(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return buf.data();
}

// The stamp key of file i: 100 files a folder.
inline std::string KeyOf(int i) {
  return "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt";
}

// The middle value (the upper one of an even count).
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace tess::bench
