#include "platform/eventlog.h"

#include <syslog.h>

#include <mutex>

namespace tess {

namespace {

class SyslogEventLog : public EventLog {
 public:
  void LogError(const std::string& entry) override {
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("Tessarine", LOG_PID, LOG_USER); });
    // The entry is data, never a format.
    syslog(LOG_ERR, "%s", entry.c_str());
  }
};

}  // namespace

std::unique_ptr<EventLog> MakeSyslogEventLog() { return std::make_unique<SyslogEventLog>(); }

}  // namespace tess
