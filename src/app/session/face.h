// The face of app/session, the session lifecycle. Other folders include only the headers listed
// here (the include order test holds them to it); every other header of the folder is internal to
// it.
#pragma once

#include "app/session/lifecycle.h"
