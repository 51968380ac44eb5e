#pragma once
// The system event log: error entries only.

#include <memory>
#include <string>

namespace tess {

class EventLog {
 public:
  virtual ~EventLog() = default;
  // Writes one error entry. Never raises.
  virtual void LogError(const std::string& entry) = 0;
};

// syslog(3): ident "Tessarine", facility LOG_USER, priority LOG_ERR.
std::unique_ptr<EventLog> MakeSyslogEventLog();

}  // namespace tess
