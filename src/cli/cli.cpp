// Placeholder until the headless front end lands.
#include "cli/cli.h"
