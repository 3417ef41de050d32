// A URL launcher that records the addresses it was asked to open, installed for a test's
// lifetime.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/url_launcher.h"

namespace zorva::testing {

class UrlLauncherScope {
 public:
  // `opens` is what each launch answers.
  explicit UrlLauncherScope(bool opens = true)
      : opened_(std::make_shared<std::vector<std::string>>()),
        scope_(platform::url_launcher_slot(), [opened = opened_, opens](const std::string& url) {
          opened->push_back(url);
          return opens;
        }) {}
  const std::vector<std::string>& opened() const { return *opened_; }

 private:
  std::shared_ptr<std::vector<std::string>> opened_;
  SlotScope<platform::LaunchUrl> scope_;
};

}  // namespace zorva::testing
