/*
 * Puts the duplicate check ahead of all profile work, so a start that was handed over loads
 * nothing.
 */
#include "app/startup.h"

#include "app/single_instance.h"
#include "ui/main_window.h"

namespace tess {

bool RunLoadStep(frmTessarine& window, SingleInstance& instance, Prompter& prompter) {
  if (CheckDuplicateMe(window, instance, prompter)) return false;
  window.FillProfileList();
  window.RestoreLastProfile();  // ignores its own errors
  return true;
}

}  // namespace tess
