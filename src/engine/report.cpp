#include "engine/report.h"

#include <string>

namespace tess {

void AddLogLine(LogPane& pane, const std::string& line) noexcept {
  // A pane that cannot take the line must not stop the run that writes it.
  try {
    pane.PrefixText(line + kCrLf);
  } catch (...) {
  }
  try {
    pane.Repaint();
  } catch (...) {
  }
}

std::string ReportError(EventLog& events, Prompter& prompter, const ErrorValue& error,
                        const std::string& title, bool showBox, const std::string& about) {
  const std::string detail =
      "  [" + std::to_string(error.Number()) + "] " + error.Description();
  const std::string& source = error.Source();
  std::string head;
  const size_t p = source.rfind('>');
  if (p != std::string::npos) {
    // The tag chain is everything before the last ">", the origin everything after it.
    head = title + ">" + source.substr(0, p) + "<=" + source.substr(p + 1);
  } else {
    head = title + "<=" + source;
  }
  const std::string report = head + detail;
  events.LogError(report);
  if (showBox) prompter.MessageBox(detail + about, kAppTitle, MsgIcon::Critical, MsgButtons::Ok, 0);
  return report;
}

}  // namespace tess
