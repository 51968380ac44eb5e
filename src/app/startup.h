#pragma once
// The load step of the main window, run before the window is first shown.

namespace tess {

class frmTessarine;
class Prompter;
class SingleInstance;

// The single-instance guard first (through prompter); when another instance runs, it
// has handed over and closed window, and the result is false: nothing else runs and
// the window must not be shown. Otherwise fills the profile list, restores the last
// used profile and returns true.
// Raises ErrorValue: the guard's error (tagged "CheckDuplicateMe(...)>"), or the
// listing's error of FillProfileList; the start-up then ends without a window.
bool RunLoadStep(frmTessarine& window, SingleInstance& instance, Prompter& prompter);

}  // namespace tess
