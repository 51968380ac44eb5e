/*
 * Builds and raises the program's error values. An errno is mapped to a number, the number to its
 * description, and both are thrown together with a source text. Refused reads share number 70 with
 * refused writes and are told apart by description alone.
 */
#include "platform/error.h"

#include <cerrno>
#include <utility>

namespace tess {

ErrorValue::ErrorValue(int32_t number, std::string source, std::string description)
    : number_(number), source_(std::move(source)), description_(std::move(description)) {
  // Built from the members, because the parameters have already been moved from.
  what_ = std::to_string(number_) + ":" + description_;
}

std::string DescriptionOf(int32_t number) {
  switch (number) {
    case kErrPathNotFound: return "パスが見つかりません。";
    case kErrFileNotFound: return "ファイルが見つかりません。";
    case kErrBadFileName: return "ファイル名または番号が不正です。";
    case kErrFileInUse: return "ファイルは既に開かれています。";
    case kErrPermissionDenied: return "書き込みできません。";
    case kErrPathFileAccess: return "パス名が無効です。";
    case kErrDiskFull: return "ディスクの空き容量が不足しています。";
    case kErrDeviceIO: return "デバイス I/O エラーです。";
    case kErrInvalidCall: return "プロシージャの呼び出し、または引数が不正です。";
    case kErrTypeMismatch: return "型が一致しません。";
    case kErrObjectNotSet: return "オブジェクト変数または With ブロック変数が設定されていません。";
    case kErrLongValue: return "長いパスには対応していません。";
    // Any number without a case, kErrCipherNoFolder included, gets this generic text.
    default: return "アプリケーション定義またはオブジェクト定義のエラーです。";
  }
}

// The one errno table. Anything not named here is a device error: the caller cannot
// tell the user more than that the drive misbehaved.
int32_t ErrnoToNumber(int err, bool onlyFileMissing) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      // onlyFileMissing affects just these two codes; the others map the same either way.
      return onlyFileMissing ? kErrFileNotFound : kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EBUSY:
      return kErrPermissionDenied;
    case EEXIST:
    case EISDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
    case EXDEV:
      return kErrPathFileAccess;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrDiskFull;
    default:
      return kErrDeviceIO;
  }
}

ErrorValue TableError(int32_t number, std::string source) {
  return ErrorValue(number, std::move(source), DescriptionOf(number));
}

ErrorValue ReadRefused(std::string source) {
  return ErrorValue(kErrPermissionDenied, std::move(source), kReadRefusedText);
}

bool IsReadRefusal(const ErrorValue& e) noexcept {
  // Compares the text itself, so the test still holds after RaiseTagged, which keeps number and
  // description.
  return e.Number() == kErrPermissionDenied && e.Description() == kReadRefusedText;
}

void RaiseError(int32_t number, std::string source) { throw TableError(number, std::move(source)); }

void RaiseErrno(int err, bool onlyFileMissing, std::string source) {
  RaiseError(ErrnoToNumber(err, onlyFileMissing), std::move(source));
}

void RaiseTagged(const ErrorValue& e, std::string_view tag) {
  // Throws a new value and leaves e unchanged. Tags stack with the latest in front: "GetFileList>"
  // on source "Tessarine" gives "GetFileList>Tessarine".
  throw ErrorValue(e.Number(), std::string(tag) + e.Source(), e.Description());
}

}  // namespace tess
