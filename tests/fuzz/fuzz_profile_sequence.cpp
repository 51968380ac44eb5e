// A sequence of store operations over arbitrary file bytes, through one long-lived store
// and through a fresh store per operation: both must write the same bytes, read the same
// values and raise the same errors.
//
// Input: file content, NUL, then operations, each a kind byte followed by section, NUL,
// key, NUL, value, NUL (missing parts are empty). The kind byte modulo 5 picks read,
// write, delete (key and value are the two keys), the stamp test or a switch to the
// profile named by the key's first byte being odd ("q") or not ("p").

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/store_equivalence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tess::test::StoreOp;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  auto piece = [&]() {
    const size_t nul = in.find('\0', pos);
    const size_t end = nul == std::string_view::npos ? in.size() : nul;
    std::string out(in.substr(pos, end - pos));
    pos = end == in.size() ? in.size() : end + 1;
    return out;
  };
  const std::string content = piece();
  std::vector<StoreOp> ops;
  while (pos < in.size() && ops.size() < 64) {
    StoreOp op;
    const auto kind = static_cast<unsigned char>(in[pos++]);
    op.kind = static_cast<StoreOp::Kind>(kind % 5);
    op.section = piece();
    op.key = piece();
    op.value = piece();
    if (op.kind == StoreOp::kSwitchProfile) {
      op.key = !op.key.empty() && (static_cast<unsigned char>(op.key[0]) & 1) ? "q" : "p";
    }
    ops.push_back(std::move(op));
  }
  const std::string diff = tess::test::CompareFreshAndLongLived({{"p", content}}, ops);
  if (!diff.empty()) {
    std::fprintf(stderr, "%s\n", diff.c_str());
    std::abort();
  }
  return 0;
}
