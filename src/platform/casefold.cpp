#include "platform/casefold.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tess {

namespace {

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::string FoldCase(std::string_view text) {
  // Nearly every file name is ASCII; fold those in place in one copy, without a
  // per-character ICU call.
  if (IsAscii(text)) {
    return FoldAscii(std::string(text));
  }
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // Not valid UTF-8: the bytes compare as they are.
      out.append(text.data() + start, static_cast<size_t>(i - start));
      continue;
    }
    UChar32 f = c < 0x80 ? FoldAscii(static_cast<char>(c)) : u_foldCase(c, U_FOLD_CASE_DEFAULT);
    uint8_t buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, f);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
  }
  return FoldCase(a) == FoldCase(b);
}

}  // namespace tess
