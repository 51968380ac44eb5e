#include "engine/file_list.h"

#include "platform/casefold.h"

namespace tess {

bool FileList::Add(const std::string& relativePath) {
  if (!keys_.insert(FoldCase(relativePath)).second) return false;
  items_.push_back(relativePath);
  return true;
}

bool FileList::Contains(const std::string& relativePath) const {
  return keys_.count(FoldCase(relativePath)) != 0;
}

}  // namespace tess
