#include "app/main/entry.h"

#include <QVBoxLayout>
#include <QWidget>

#include "app/action/session_hydration.h"
#include "app/api/auth/firebase.h"
#include "app/state/preferences.h"
#include "app/sync/scene_reads.h"
#include "platform/credential_store.h"
#include "platform/preferences.h"

void zorva_app_start(zorva::platform::HostContext& host) {
  // The settings read and write the same preferences store.
  zorva::app::state::preferences::store_slot().install(host.services.find<zorva::platform::Preferences>("preferences"));
  // Sign-in keeps its e-mail in the preferences and its refresh token in the credential store.
  zorva::api::auth::firebase::install(
      host.services.find<zorva::platform::Preferences>("preferences"),
      host.services.find<zorva::platform::CredentialStore>("identity_auth"));
  // Reconcile resolves scenes through the read side's scene references.
  zorva::app::sync::reconcile::scene_reads_slot().install(zorva::app::sync::reconcile::named_scene_reads());
  // The playback assets of session actions' replies are fetched by id, with a background retry.
  zorva::app::action::session::install_into_session_actions();
  if (host.root == nullptr) return;
  // The root screen; the screens of the application are routed inside it.
  auto* screen = new QWidget(host.root);
  screen->setObjectName("root-screen");
  auto* layout = host.root->layout();
  if (layout == nullptr) {
    layout = new QVBoxLayout(host.root);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  layout->addWidget(screen);
  screen->show();
}
