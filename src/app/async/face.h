// The face of app/async, the loop's frame scheduling for the screens, and bounded waits. Other
// folders include only the headers listed here (the include order test holds them to it); every
// other header of the folder is internal to it.
#pragma once

#include "app/async/ui.h"
#include "app/async/within.h"
