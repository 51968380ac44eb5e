// Keeps the support library non-empty; shared fixtures live beside it.
#include "support/fakes.h"
