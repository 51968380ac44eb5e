// The change records file: whatever it holds (torn, edited, another program's bytes), a
// load never fails, a record read back is one its line says, and a record put after
// the load is read back by the next load, so that a torn file never hides later records.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "profiles/copy_records.h"
#include "support/memory_fs.h"

namespace {

constexpr const char* kPath = "/p/.p.ini.records";
constexpr const char* kOwner = "/l/\n/r/";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tess::test::MemoryFileSystem fs;
  fs.files[kPath] = std::string(reinterpret_cast<const char*>(data), size);
  tess::CopyRecords records(fs, kPath, kOwner);
  records.Load();
  if (records.Count() > size) std::abort();  // every record is a line of the file
  const tess::FileState local{1700000000, 5, 42}, removable{1700000000, 0, 42};
  records.Put("new/file.txt", "2026/01/01 09:00:00", local, removable);
  tess::CopyRecords again(fs, kPath, kOwner);
  again.Load();
  const std::optional<tess::CopyRecord> r = again.Find("new/file.txt");
  if (!r || r->local != local || r->removable != removable ||
      r->stampHash != tess::StampTextHash("2026/01/01 09:00:00"))
    std::abort();
  again.Compact([](std::string_view) { return true; }, true);
  tess::CopyRecords compacted(fs, kPath, kOwner);
  compacted.Load();
  if (!compacted.Find("new/file.txt")) std::abort();
  return 0;
}
