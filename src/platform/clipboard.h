// The platform's clipboard: plain text written for other programs to paste. Loop thread only.
#pragma once

#include <memory>
#include <string>

#include "core/slot.h"

namespace zorva::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard's content with `text` (UTF-8), as plain text.
  virtual void set_text(const std::string& text) = 0;
};

// The desktop's clipboard, through QGuiApplication::clipboard().
class SystemClipboard final : public Clipboard {
 public:
  void set_text(const std::string& text) override;
};

// What copies go to: the system clipboard unless a test installs its own.
Slot<std::shared_ptr<Clipboard>>& clipboard_slot();
inline Clipboard& clipboard() { return *clipboard_slot().get(); }

}  // namespace zorva::platform
