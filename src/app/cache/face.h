// The face of app/cache, the asset catalog kept on disk. Other folders include only the headers
// listed here (the include order test holds them to it); every other header of the folder is
// internal to it.
#pragma once

#include "app/cache/asset_catalog.h"
#include "app/cache/catalog_bundle.h"
