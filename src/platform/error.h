#pragma once
// Error values: a number, a source text and a description, raised as C++ exceptions.
// Numbers are the classic Basic run-time numbers; descriptions are Japanese so that
// messages and event-log entries read like the rest of the interface.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace tess {

inline constexpr const char* kProductName = "Tessarine";

inline constexpr int32_t kErrInvalidCall = 5;         // also: another instance that does not answer
inline constexpr int32_t kErrTypeMismatch = 13;      // a stamp text that does not convert
inline constexpr int32_t kErrBadFileName = 52;       // a name the target file system refuses
inline constexpr int32_t kErrFileNotFound = 53;
inline constexpr int32_t kErrFileInUse = 55;         // a source that kept changing under a copy
inline constexpr int32_t kErrDeviceIO = 57;
inline constexpr int32_t kErrDiskFull = 61;
inline constexpr int32_t kErrPermissionDenied = 70;
inline constexpr int32_t kErrPathFileAccess = 75;    // also: making a folder that exists
inline constexpr int32_t kErrPathNotFound = 76;
inline constexpr int32_t kErrObjectNotSet = 91;      // a call through an empty reference
inline constexpr int32_t kErrLongValue = static_cast<int32_t>(0x80040000u);
inline constexpr int32_t kErrCipherNoFolder = static_cast<int32_t>(0x80040003u);

class ErrorValue : public std::exception {
 public:
  ErrorValue(int32_t number, std::string source, std::string description);

  int32_t Number() const noexcept { return number_; }
  const std::string& Source() const noexcept { return source_; }
  const std::string& Description() const noexcept { return description_; }
  // "number:description", the form the sync command shows.
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  int32_t number_;
  std::string source_;
  std::string description_;
  std::string what_;
};

// Japanese description of a number of the error table; a generic text for others.
std::string DescriptionOf(int32_t number);

// The error number for an errno value. ENOENT gives 76 unless onlyFileMissing is set
// (the folder on the way exists and only the file itself is missing), which gives 53.
int32_t ErrnoToNumber(int err, bool onlyFileMissing = false);

// The error value for number with its table description.
ErrorValue TableError(int32_t number, std::string source = kProductName);

// Error 70 for a read that is refused: the file (or folder) cannot be read. Its own
// description, so that the message does not say "cannot write" about a source.
inline constexpr const char* kReadRefusedText = "読み込みできません。";
ErrorValue ReadRefused(std::string source = kProductName);
// True for the error that ReadRefused makes.
bool IsReadRefusal(const ErrorValue& e) noexcept;

// Raises the error value for number with its table description.
[[noreturn]] void RaiseError(int32_t number, std::string source = kProductName);

// Raises the mapped error value for an errno value.
[[noreturn]] void RaiseErrno(int err, bool onlyFileMissing = false,
                             std::string source = kProductName);

// Pass on with a tag: raises e again with tag (for example "GetFileList>") in front of
// its source; number and description stay unchanged.
[[noreturn]] void RaiseTagged(const ErrorValue& e, std::string_view tag);

}  // namespace tess
