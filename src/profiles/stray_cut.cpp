#include "profiles/stray_cut.h"

namespace tess {
namespace {

bool IsLineStart(std::string_view c, size_t i) {
  return i == 0 || c[i - 1] == '\n' || (c[i - 1] == '\r' && (i == c.size() || c[i] != '\n'));
}

}  // namespace

size_t StrayCutAt(std::string_view c, const StrayBytes& w) {
  if (c.size() != w.at + w.data.size()) return c.size();  // its text reaches past ours
  size_t q = c.size();
  while (q > 0) {
    const size_t i = q - 1;
    const char ours = i >= w.at ? w.data[i - w.at] : '\0';
    if (c[i] != ours) break;
    q = i;
  }
  // Our bytes whole at a line start are a line of ours, not a piece of one.
  if (q <= w.at && IsLineStart(c, static_cast<size_t>(w.at)) &&
      (w.at == 0 || c[w.at - 1] != '\0')) {
    return c.size();
  }
  while (q < c.size() && !IsLineStart(c, q)) ++q;
  return q;
}

bool LooksHalfSaved(std::string_view c, size_t bodyStart, const StrayBytes* w) {
  if (c.size() > bodyStart && c.back() != '\n' && c.back() != '\r') return true;
  return w && w->at > 0 && c.size() == w->at + w->data.size() &&
         c.substr(w->at) == w->data && !IsLineStart(c, static_cast<size_t>(w->at));
}

}  // namespace tess
