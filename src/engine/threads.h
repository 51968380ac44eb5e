#pragma once
// How many threads a part of the run may use.

namespace tess {

// setting when above 0, else the environment variable when it holds a number above 0,
// else the machine's hardware threads (those the process may run on: taskset or a
// container's cpuset count) up to machineMost; always 1 to most.
int ThreadsFor(int setting, const char* variable, int most, int machineMost);

}  // namespace tess
