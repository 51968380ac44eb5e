#pragma once
// The log pane's line writer and the error report of a sync run.

#include <string>

#include "engine/ports.h"
#include "platform/error.h"
#include "platform/eventlog.h"

namespace tess {

inline constexpr const char* kCrLf = "\r\n";

// Puts line + CR LF on top of the pane and repaints it. Never raises.
void AddLogLine(LogPane& pane, const std::string& line) noexcept;

// head + detail, where detail is "  [number] description" and head is
// title + ">" + tag chain + "<=" + origin (split at the last ">" of the source), or
// title + "<=" + source. Writes it as one event-log error entry, shows the detail alone
// (OK, critical, title "Tessarine") when showBox is set, and returns it. about, when not
// empty, follows the detail in the box (the file and side, FileNamed); the event-log
// entry keeps its fixed form.
std::string ReportError(EventLog& events, Prompter& prompter, const ErrorValue& error,
                        const std::string& title, bool showBox, const std::string& about = {});

}  // namespace tess
