#pragma once
// Notices drives being mounted while the window is open: a watch on the mount table,
// and for each profile paired with a drive, whether that drive is there now. A profile
// whose drive was missing at the last look and is there now has arrived.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "platform/mounts.h"

class QSocketNotifier;
class QTimer;

namespace tess {

class DriveArrivals : public QObject {
  Q_OBJECT

 public:
  // profiles gives the profile names to look at, asked afresh at every look.
  DriveArrivals(FileSystem& fs, std::string programFolder,
                std::function<std::vector<std::string>()> profiles, QObject* parent);
  ~DriveArrivals() override;

  // Watches the mount table of places from now on; what is mounted now, and at the
  // first turn of the event loop, counts as seen.
  void SetPlaces(const DrivePlaces& places);
  // Looks at the drives now when the mount table changed since the last look.
  void LookWhenChanged();
  const DrivePlaces& Places() const { return places_; }

 signals:
  // A paired profile's drive is mounted; root: where its paired folder is now.
  void Arrived(const QString& profile, const QString& root);

 private:
  // The profiles whose drive is there, and (missing) those whose drive is not.
  void Look(bool announce);

  FileSystem& fs_;
  std::string programFolder_;
  std::function<std::vector<std::string>()> profiles_;
  DrivePlaces places_;
  std::unique_ptr<MountWatch> watch_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* timer_ = nullptr;
  std::set<std::string> missing_;
};

}  // namespace tess
