/*
 * Rewrites one file as another, turning plain text into an enciphered file, back, or from one key
 * to another, in a single streaming pass. A CipherKey is derived first, from a key text and
 * KdfParams that are either new or read from an existing header. TransformFile then pulls pieces
 * from a Reader and hands them to a Writer, and a null key on either side makes that side plain.
 * Both carry a cipher state that moves on with each chunk, so chunks must be handled in file
 * order. The target's name is touched last, by a rename, once the source has been read through and
 * found unchanged.
 */
#include "platform/file_crypto.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/error.h"
#include "platform/paths.h"

namespace tess {

namespace {

constexpr unsigned char kMagic[8] = {'T', 'S', 'R', 'N', 'C', 'R', 'Y', 'P'};
constexpr uint8_t kKdfArgon2id = 2;
// Adds up as magic 8, version 1, KDF 1, reserved 2, ops limit 4, memory limit 8, salt 16 and check
// value 16; the 24 bytes of stream header then bring it to the 80 of kCipherHeaderBytes.
constexpr size_t kAuthenticatedHeader = 56;  // everything before the stream header
// Part of the file format: another text here would give other check values, and every existing
// file would be refused as having the wrong key.
constexpr std::string_view kCheckContext = "Tessarine key check 1";
// Derivations are refused above these, so that a header cannot ask for the moon.
constexpr uint32_t kMaxOps = 16;
constexpr uint64_t kMaxMem = uint64_t{1} << 30;

// These sizes are built into the offsets and buffers below, so a library that differs must stop
// the build.
static_assert(crypto_secretstream_xchacha20poly1305_ABYTES == kCipherTagBytes);
static_assert(crypto_secretstream_xchacha20poly1305_HEADERBYTES == 24);
static_assert(crypto_secretstream_xchacha20poly1305_KEYBYTES == 32);

void EnsureSodium() {
  // sodium_init gives 0 the first time and 1 when it was already done, so only a negative result
  // is a failure. The static keeps the first result for all later calls.
  static const bool ready = sodium_init() >= 0;
  if (!ready) RaiseError(kErrDeviceIO);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and raises what close reports (a drive that lost the write).
  void CloseChecked() {
    // Given up before close, so that the destructor does not close the same number again when this
    // raises.
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) RaiseErrno(errno);
  }

 private:
  int fd_;
};

// Reads until n bytes or the end of the file; returns what it got.
size_t ReadFull(int fd, unsigned char* buf, size_t n) {
  // A read may return less than was asked without being at the end, hence the loop. A short count
  // from here therefore means the end of the file, which Reader::Next relies on to recognise a
  // short last chunk.
  size_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, buf + got, n - got);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno);
    }
    got += static_cast<size_t>(r);
  }
  return got;
}

// Goes on after a partial write: if 100 of 300 bytes are taken, the next call starts at byte 100
// with 200 left.
void WriteFull(int fd, const unsigned char* buf, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, buf, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno);
    }
    buf += w;
    n -= static_cast<size_t>(w);
  }
}

// Lowest byte first whatever the machine's own order: 0x0102 in 2 bytes becomes 02 01.
void PutLe(unsigned char* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint64_t GetLe(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  // Each byte is widened before the shift, as shifts reach 56 bits for an 8-byte value and would
  // overflow an int.
  for (int i = 0; i < bytes; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

CipherHeaderInfo ParseHeader(const unsigned char* h, size_t got) {
  CipherHeaderInfo info;
  // The length is tested first, so bytes that were never read are not compared. The version is
  // judged before the other fields, since their places are known for this version alone.
  if (got < kCipherHeaderBytes || std::memcmp(h, kMagic, sizeof kMagic) != 0) return info;
  if (h[8] != kCipherVersion || h[9] != kKdfArgon2id) {
    info.form = FileForm::NewerVersion;
    return info;
  }
  info.form = FileForm::Encrypted;
  info.params.opsLimit = static_cast<uint32_t>(GetLe(h + 12, 4));
  info.params.memLimit = GetLe(h + 16, 8);
  std::memcpy(info.params.salt.data(), h + 24, 16);
  std::memcpy(info.check.data(), h + 40, 16);
  return info;
}

// A hidden temporary name beside target, of the form the file system removes once its
// process has gone.
std::string TempPathBeside(const std::string& target) {
  // Atomic, so that threads of one process never share a name; the process id keeps processes
  // apart. The first number is 2^40 + 1.
  static std::atomic<uint64_t> counter{0};
  return FolderPartWithSep(target) + ".tessarine-" + std::to_string(getpid()) + "-" +
         std::to_string((uint64_t{1} << 40) + ++counter) + ".tmp";
}

// The reading side: a plain file, or the chunks of an enciphered one.
class Reader {
 public:
  // Leaves the file just behind the header, where the first chunk starts. Neither the descriptor
  // nor the key is owned, so both must outlive the reader.
  Reader(int fd, const CipherKey* key) : fd_(fd), key_(key) {
    if (!key_) return;
    unsigned char h[kCipherHeaderBytes];
    const CipherHeaderInfo info = ParseHeader(h, ReadFull(fd_, h, sizeof h));
    if (info.form == FileForm::Plain) RaiseCipherError(kErrCipherNotEncrypted);
    if (info.form == FileForm::NewerVersion) RaiseCipherError(kErrCipherNewerFormat);
    // Salt and costs are compared along with the check value, because the same key text under
    // another salt gives another key.
    if (!(info.params == key_->Params()) ||
        sodium_memcmp(info.check.data(), key_->Check().data(), info.check.size()) != 0)
      RaiseCipherError(kErrCipherWrongKey);
    // Kept because these bytes are authenticated only when the first chunk is pulled, after h has
    // gone.
    std::memcpy(ad_, h, kAuthenticatedHeader);
    if (crypto_secretstream_xchacha20poly1305_init_pull(&state_, h + kAuthenticatedHeader,
                                                         key_->Bytes()) != 0)
      RaiseCipherError(kErrCipherDamaged);
    in_.resize(kCipherChunkBytes + kCipherTagBytes);
  }
  ~Reader() { sodium_memzero(&state_, sizeof state_); }

  // The next piece of plain text into buf (up to kCipherChunkBytes); false at the end.
  bool Next(std::vector<unsigned char>& buf, size_t& n) {
    if (!key_) {
      n = ReadFull(fd_, buf.data(), kCipherChunkBytes);
      return n > 0;
    }
    // Asks for one whole chunk with its tag, 65553 bytes. Chunk borders are not stored, so every
    // chunk but the last must be full.
    const size_t got = ReadFull(fd_, in_.data(), in_.size());
    if (got == 0) {
      // A file cut exactly between two chunks has a valid tag on each one left; only the missing
      // final tag shows the loss.
      if (!final_) RaiseCipherError(kErrCipherDamaged);  // cut off
      return false;
    }
    // Bytes after the final chunk, or a rest too short to hold even a tag.
    if (final_ || got < kCipherTagBytes) RaiseCipherError(kErrCipherDamaged);
    unsigned long long len = 0;
    unsigned char tag = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(&state_, buf.data(), &len, &tag, in_.data(),
                                                   got, first_ ? ad_ : nullptr,
                                                   first_ ? kAuthenticatedHeader : 0) != 0)
      RaiseCipherError(kErrCipherDamaged);
    first_ = false;
    if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) final_ = true;
    n = static_cast<size_t>(len);
    return true;
  }

 private:
  int fd_;
  const CipherKey* key_;
  crypto_secretstream_xchacha20poly1305_state state_{};
  unsigned char ad_[kAuthenticatedHeader]{};
  std::vector<unsigned char> in_;
  bool first_ = true, final_ = false;
};

// The writing side: plain, or a header and the chunks.
class Writer {
 public:
  Writer(int fd, const CipherKey* key) : fd_(fd), key_(key) {
    if (!key_) return;
    unsigned char h[kCipherHeaderBytes] = {};
    std::memcpy(h, kMagic, sizeof kMagic);
    h[8] = kCipherVersion;
    h[9] = kKdfArgon2id;
    const KdfParams& p = key_->Params();
    PutLe(h + 12, p.opsLimit, 4);
    PutLe(h + 16, p.memLimit, 8);
    std::memcpy(h + 24, p.salt.data(), 16);
    std::memcpy(h + 40, key_->Check().data(), 16);
    // Fills the last 24 bytes of h with a fresh stream header, so it must come before h is
    // written.
    crypto_secretstream_xchacha20poly1305_init_push(&state_, h + kAuthenticatedHeader,
                                                    key_->Bytes());
    std::memcpy(ad_, h, kAuthenticatedHeader);
    WriteFull(fd_, h, sizeof h);
    out_.resize(kCipherChunkBytes + kCipherTagBytes);
  }
  ~Writer() { sodium_memzero(&state_, sizeof state_); }

  // Takes at most kCipherChunkBytes. When enciphering, each piece but the last must be exactly
  // that long, and the last call alone passes last as true; a plain target ignores it.
  void Put(const unsigned char* data, size_t n, bool last) {
    if (!key_) return WriteFull(fd_, data, n);
    unsigned long long len = 0;
    crypto_secretstream_xchacha20poly1305_push(
        &state_, out_.data(), &len, data, n, first_ ? ad_ : nullptr,
        first_ ? kAuthenticatedHeader : 0,
        last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
             : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    first_ = false;
    WriteFull(fd_, out_.data(), static_cast<size_t>(len));
  }

 private:
  int fd_;
  const CipherKey* key_;
  crypto_secretstream_xchacha20poly1305_state state_{};
  unsigned char ad_[kAuthenticatedHeader]{};
  std::vector<unsigned char> out_;
  bool first_ = true;
};

// A rewrite that leaves the length the same still shows in the last-write time, which is why
// nanoseconds are compared too.
bool SameState(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ino == b.st_ino;
}

// Removes the temporary file on every way out but the rename.
struct TempGuard {
  std::string path;
  bool placed = false;
  ~TempGuard() {
    if (!placed && !path.empty()) unlink(path.c_str());
  }
};

}  // namespace

void RaiseCipherError(int32_t number) {
  const char* text = "暗号化の処理に失敗しました。";
  switch (number) {
    case kErrCipherWrongKey:
      text = "鍵が違います。このファイルは別の鍵で暗号化されています。";
      break;
    case kErrCipherNotEncrypted:
      text = "暗号化されたファイルではありません。";
      break;
    case kErrCipherDamaged:
      text = "暗号化されたファイルが壊れているか、書き換えられています。";
      break;
    case kErrCipherNewerFormat:
      text = "新しい版の形式で暗号化されたファイルのため読めません。";
      break;
    case kErrCipherBlankKey:
      text = "鍵が空か、空白だけです。";
      break;
    default:
      break;
  }
  throw ErrorValue(number, kProductName, text);
}

KdfCost DefaultKdfCost() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}
KdfCost MinimumKdfCost() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

KdfParams NewKdfParams(KdfCost cost) {
  EnsureSodium();
  KdfParams p;
  p.opsLimit = cost.opsLimit;
  p.memLimit = cost.memLimit;
  randombytes_buf(p.salt.data(), p.salt.size());
  return p;
}

bool IsBlankKeyText(std::string_view keyText) {
  // An empty text has no such character either, so one test covers both cases.
  return keyText.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

CipherKey::CipherKey(std::string_view keyText, const KdfParams& params) : params_(params) {
  EnsureSodium();
  if (IsBlankKeyText(keyText)) RaiseCipherError(kErrCipherBlankKey);
  // The parameters may come from a file's header, so they are checked before they decide how much
  // time and memory the derivation takes.
  if (params.opsLimit < crypto_pwhash_OPSLIMIT_MIN || params.opsLimit > kMaxOps ||
      params.memLimit < crypto_pwhash_MEMLIMIT_MIN || params.memLimit > kMaxMem)
    RaiseCipherError(kErrCipherNewerFormat);
  sodium_mlock(key_.data(), key_.size());
  if (crypto_pwhash(key_.data(), key_.size(), keyText.data(), keyText.size(),
                    params.salt.data(), params.opsLimit, static_cast<size_t>(params.memLimit),
                    crypto_pwhash_ALG_ARGON2ID13) != 0)
    RaiseError(kErrDiskFull);  // libsodium fails here only when the memory is not there
  // A hash keyed with the derived key: it can stand openly in the header and tells a wrong key
  // before any chunk is deciphered.
  crypto_generichash(check_.data(), check_.size(),
                     reinterpret_cast<const unsigned char*>(kCheckContext.data()),
                     kCheckContext.size(), key_.data(), key_.size());
}

// sodium_munlock also overwrites the key with zeros before it releases the pages.
CipherKey::~CipherKey() { sodium_munlock(key_.data(), key_.size()); }

CipherHeaderInfo ReadCipherHeader(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) RaiseErrno(errno, errno == ENOENT);
  unsigned char h[kCipherHeaderBytes];
  return ParseHeader(h, ReadFull(fd.get(), h, sizeof h));
}

void TransformFile(const std::string& source, const std::string& target, const CipherKey* from,
                   const CipherKey* to, bool inPlace) {
  EnsureSodium();
  // A link in the source's place is not followed (ELOOP).
  Fd in(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) RaiseErrno(errno, errno == ENOENT);
  struct stat before {};
  if (fstat(in.get(), &before) != 0) RaiseErrno(errno);
  // The key is checked against the header before a byte of target is written.
  Reader reader(in.get(), from);

  // A file that it replaces keeps its mode; a new one gets 0666 less the umask.
  mode_t mode = 0666;
  struct stat old {};
  // lstat, so that a link at target does not count as a file whose mode is to be kept.
  const bool replaces = lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // Declared before out, so that on failure the descriptor is closed first and the name removed
  // after.
  TempGuard temp{TempPathBeside(target)};
  Fd out(open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (out.get() < 0) {
    const int err = errno;
    // Nothing was created by this call, so the guard must not remove a file that already had the
    // name.
    temp.path.clear();
    if (err == ENOENT) throw ErrorValue(kErrCipherNoFolder, kProductName, DescriptionOf(kErrPathNotFound));
    RaiseErrno(err);
  }
  if (replaces) (void)fchmod(out.get(), old.st_mode & 07777);  // drives without modes refuse

  Writer writer(out.get(), to);
  std::vector<unsigned char> cur(kCipherChunkBytes), next(kCipherChunkBytes);
  size_t curN = 0, nextN = 0;
  bool have = reader.Next(cur, curN);
  // An enciphered empty file still yields one piece of zero bytes, so this is true just for a
  // plain source without content.
  const bool empty = !have;
  // One piece ahead, so that the last one written is the one tagged final.
  while (have) {
    // For 150000 plain bytes the pieces are 65536, 65536 and 18928; the read after the third finds
    // the end, so the third is written as final.
    const bool more = reader.Next(next, nextN);
    writer.Put(cur.data(), curN, !more);
    cur.swap(next);
    curN = nextN;
    have = more;
  }
  sodium_memzero(cur.data(), cur.size());
  sodium_memzero(next.data(), next.size());
  // A plain source that was empty: the one empty final chunk.
  if (to && empty) writer.Put(nullptr, 0, true);

  struct stat after {};
  if (fstat(in.get(), &after) != 0) RaiseErrno(errno);
  // Checked after the last read and before the rename, so a mixture of old and new content never
  // reaches target.
  if (!SameState(before, after)) RaiseError(kErrFileInUse);
  if (inPlace) {
    // Set after the last write, which would otherwise move the last-write time again.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    (void)futimens(out.get(), times);
    if (fsync(out.get()) != 0) RaiseErrno(errno);
  }
  // Before the rename, so that an error reported only at close leaves target as it was.
  out.CloseChecked();
  if (rename(temp.path.c_str(), target.c_str()) != 0) RaiseErrno(errno);
  temp.placed = true;
}

}  // namespace tess
