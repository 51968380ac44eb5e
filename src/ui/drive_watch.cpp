/*
 * Remembers which paired profiles had no drive at the last look and signals those whose drive a
 * later look finds. The notifier and the timer both lead to the same check of the mount table, and
 * a change there starts a look that replaces the remembered set. The window's part asks whether to
 * sync one such profile and starts the run on a yes.
 */
#include "ui/drive_watch.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "engine/drive_check.h"
#include "engine/ports.h"
#include "profiles/profile_store.h"
#include "ui/main_window.h"

namespace tess {

namespace {

// The mount table is looked at this often besides its change notice, which a table that
// is an ordinary file never gives.
constexpr int kLookIntervalMs = 1000;

}  // namespace

DriveArrivals::DriveArrivals(FileSystem& fs, std::string programFolder,
                             std::function<std::vector<std::string>()> profiles,
                             QObject* parent)
    : QObject(parent),
      fs_(fs),
      programFolder_(std::move(programFolder)),
      profiles_(std::move(profiles)) {
  timer_ = new QTimer(this);
  timer_->setInterval(kLookIntervalMs);
  connect(timer_, &QTimer::timeout, this, &DriveArrivals::LookWhenChanged);
}

DriveArrivals::~DriveArrivals() = default;

void DriveArrivals::SetPlaces(const DrivePlaces& places) {
  // The notifier listens on the old watch's descriptor, so it goes before that watch is replaced.
  delete notifier_;
  notifier_ = nullptr;
  places_ = places;
  watch_ = std::make_unique<MountWatch>(places_.MountTable);
  if (watch_->Fd() >= 0) {
    // Linux reports a changed /proc mount table as an exceptional condition, not as readable data.
    notifier_ = new QSocketNotifier(watch_->Fd(), QSocketNotifier::Exception, this);
    connect(notifier_, &QSocketNotifier::activated, this, &DriveArrivals::LookWhenChanged);
  }
  timer_->start();
  Look(false);
  // Once more when the start-up has filled the profile list (before the event loop).
  QTimer::singleShot(0, this, [this] { Look(false); });
}

void DriveArrivals::LookWhenChanged() {
  // A timer tick without a change ends here and reads no profile.
  if (watch_ && watch_->Changed()) Look(true);
}

// A profile missing at one look and found at the next arrives once; the look after that no longer
// has it in missing_. One first seen with its drive present is not announced.
void DriveArrivals::Look(bool announce) {
  std::set<std::string> missing;
  std::vector<std::pair<std::string, std::string>> arrived;
  for (const std::string& name : profiles_()) {
    ProfileStore store(fs_, programFolder_, [name] { return name; });
    const PairRecord record = ReadPairRecord(store);
    if (record.id.empty()) continue;  // only a paired profile knows its drive
    const std::string root = store.ReadProfileValue(kPathSection, kRemoveKey, "");
    if (root.empty()) continue;
    const std::string where = WherePairedDriveIs(fs_, places_, record, root);
    if (where.empty()) {
      missing.insert(name);
    } else if (missing_.contains(name)) {
      arrived.emplace_back(name, where);
    }
  }
  // Replaced even when nothing is announced, and before the signals: a slot that opens a box runs
  // an event loop, where another look must not find the same arrival again.
  missing_ = std::move(missing);
  if (!announce) return;
  for (const auto& [name, where] : arrived)
    emit Arrived(QString::fromStdString(name), QString::fromStdString(where));
}

void frmTessarine::SetDrivePlaces(const DrivePlaces& places) { drives_->SetPlaces(places); }

void frmTessarine::OfferDriveSync(const QString& profile, const QString& root) {
  // A run under way, an offer or another box on screen lets this one go: the drive
  // stays seen.
  if (running_ || offeringDrive_ || QApplication::activeModalWidget()) return;
  const std::string name = profile.toStdString();
  const std::vector<std::string> entries = ProfileEntries();
  int index = -1;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i] == name) index = static_cast<int>(i);
  if (index < 0) return;
  ProfileStore store(FileSys, programFolder_, [name] { return name; });
  const std::string label = ReadPairRecord(store).label;
  const std::string text = (label.empty() ? std::string("ドライブ") : "ドライブ「" + label + "」") +
                           "が接続されました。\r" + root.toStdString() + "\rプロファイル「" + name +
                           "」を同期しますか？";
  // The box lets events through while it is open, so a second arrival can get here and is turned
  // away by this flag.
  offeringDrive_ = true;
  const MsgResult answer =
      ActivePrompter().MessageBox(text, kAppTitle, MsgIcon::Question, MsgButtons::YesNo, 1);
  offeringDrive_ = false;
  // A run may have started while the box was open, so running_ is tested again.
  if (answer != MsgResult::Yes || running_) return;
  // StartSync is given no profile, so the selection comes first.
  SelectProfileIndex(index);
  StartSync();
}

}  // namespace tess
