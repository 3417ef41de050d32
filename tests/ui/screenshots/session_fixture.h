// What the session screens, desktop and phone, share: a catalog of four moods and four locations
// with Calm and Forest chosen and audio ready, and a shot that waits until the pictures their
// frames ask for (the option pictures, the tiles' and the listen button's) are drawn.
#pragma once

#include <QSizeF>
#include <functional>
#include <string>

#include "support/fake_audio.h"
#include "support/ui/screenshot_registry.h"

namespace zorva::ui::testing {

// A new fake input runtime, installed as the process's until the next one, which the listen control
// and the session prompts read. Kept for the run and held here, where the leak checker sees it.
zorva::testing::FakeInputRuntime& kept_input_runtime();

// Transacts the catalog and chooses Calm and Forest in the UI and, when `session_id` is given,
// as the context of that session (already in the store); marks audio ready.
void add_ready_catalog(const char* session_id = nullptr);

// The option pictures of the catalog's moods and locations are decoded.
bool catalog_pictures_ready();

// Shot after `frames` frames, once the catalog's pictures are ready and every picture the frames
// asked for is drawn.
ScreenEntry once_pictures_drawn(std::string name, QSizeF size, std::function<Element()> build, int frames,
                                std::function<void(Surface&)> act = {});

}  // namespace zorva::ui::testing
