// Stamp text parser: any text either fails to parse or parses to a date-time whose
// formatted text parses back to the same second and formats the same again.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/datetime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tess::DateTime d = 0;
  if (!tess::ParseDateTime(text, d)) return 0;
  const std::string formatted = tess::FormatDateTime(d);
  tess::DateTime again = 0;
  if (!tess::ParseDateTime(formatted, again)) std::abort();
  if (tess::SerialSeconds(again) != tess::SerialSeconds(d)) std::abort();
  if (tess::FormatDateTime(again) != formatted) std::abort();
  // The fixed form: "yyyy/MM/dd HH:mm:ss".
  if (formatted.size() != 19 || formatted[4] != '/' || formatted[7] != '/' ||
      formatted[10] != ' ' || formatted[13] != ':' || formatted[16] != ':')
    std::abort();
  return 0;
}
