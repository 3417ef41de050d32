// The face of app/usage, what the app downloads, counted. Other folders include only the headers
// listed here (the include order test holds them to it); every other header of the folder is
// internal to it.
#pragma once

#include "app/usage/egress.h"
