/*
 * Runs the display-name edit, the two-press sign-out and the state export as handlers over the
 * shared settings cells. Changes that should show at once are made inside the function given to
 * rebuild; the name draft and the flag dropped on the confirming press are written directly. The
 * coroutines take their arguments by value, so these stay valid across a wait. The name edit moves
 * from editing through saving to closed or to an error text, and the export from running to a
 * message.
 */
#include "ui/features/settings_account.h"

#include <exception>
#include <string>

#include "app/action/sign_in_flow.h"
#include "app/action/transactions_session.h"
#include "app/data/util/text_forms.h"
#include "app/state/export.h"
#include "app/state/queries.h"
#include "app/styles/visual_style.h"
#include "core/log.h"

namespace zorva::ui::features::settings {
namespace {

using namespace literals;

std::string trimmed_text(const Value& v) {
  return std::string(util::trim_unicode_white_space(app::styles::visual_style::display_label(v)));
}

}  // namespace

void set_account_display_name_draft(const Value& text) { cells().account_display_name_draft = text; }

void begin_account_display_name_edit(const Rebuild& rebuild) {
  rebuild([] {
    cells().account_display_name_editing = true;
    cells().account_display_name_error = Value();
  });
}

async::Task<void> save_account_display_name(Rebuild rebuild, Value current_display_name) {
  const std::string draft = trimmed_text(cells().account_display_name_draft);
  // Both sides go through trimmed_text, so a draft of "  Ann " over the current "Ann" closes the
  // editor with no submission.
  if (draft == trimmed_text(current_display_name)) {
    rebuild([] {
      cells().account_display_name_editing = false;
      cells().account_display_name_error = Value();
    });
    co_return;
  }
  // Tested after the comparison, so a blank draft over a name that is itself blank closes the
  // editor instead of showing this error.
  if (draft.empty()) {
    rebuild([] { cells().account_display_name_error = "Display name cannot be blank."; });
    co_return;
  }
  rebuild([] {
    cells().account_display_name_saving = true;
    cells().account_display_name_error = Value();
  });
  Value result;
  std::exception_ptr error;
  try {
    result = co_await app::state::transactions::submit_current_user_display_name(Value(draft));
  } catch (...) {
    // Held rather than passed on at once, so that the saving flag is cleared before the caller
    // sees the error. The editor stays open with its draft.
    error = std::current_exception();
  }
  if (error) {
    rebuild([] { cells().account_display_name_saving = false; });
    std::rethrow_exception(error);
  }
  // A change kept only locally counts as saved too; a result with neither flag true leaves the
  // editor open with a message.
  const bool saved = result.get("success"_kw) == Value(true) || result.get("local-only?"_kw) == Value(true);
  const Value message = result.get("error"_kw).get("message"_kw);
  rebuild([&] {
    Cells& c = cells();
    c.account_display_name_saving = false;
    if (saved) {
      c.account_display_name_editing = false;
      // The draft becomes the trimmed text that was submitted, not what was typed.
      c.account_display_name_draft = Value(draft);
      c.account_display_name_error = Value();
    } else {
      c.account_display_name_error = message.is_string() ? message : Value("Could not update display name.");
    }
  });
}

void cancel_account_display_name_edit(const Rebuild& rebuild, const Value& current_display_name) {
  const Value name(app::styles::visual_style::display_label(current_display_name));
  // The function borrows the local name by reference, so rebuild must run it before returning.
  rebuild([&] {
    cells().account_display_name_editing = false;
    cells().account_display_name_draft = name;
    cells().account_display_name_error = Value();
  });
}

async::Task<void> submit_sign_out(Rebuild rebuild) {
  if (!cells().sign_out_confirm_visible) {
    rebuild([] {
      cells().sign_out_confirm_visible = true;
      cells().sign_out_confirm_seq += 1;
    });
    co_return;
  }
  // Lowered before the wait, so a further press during the sign-out asks for confirmation again
  // instead of starting a second one.
  cells().sign_out_confirm_visible = false;
  co_await app::auth::sign_out();
}

void cancel_sign_out_confirm(const Rebuild& rebuild) {
  // A countdown that ends after the confirmation was used, or after the user signed out, changes
  // nothing and causes no rebuild.
  if (!cells().sign_out_confirm_visible || app::state::queries::is_authenticated() != Value(true)) return;
  rebuild([] { cells().sign_out_confirm_visible = false; });
}

async::Task<void> export_app_state(Rebuild rebuild) {
  if (cells().account_export_running) co_return;
  rebuild([] {
    cells().account_export_running = true;
    cells().account_export_message = Value();
  });
  std::exception_ptr error;
  try {
    Value result;
    std::exception_ptr export_error;
    try {
      result = co_await app::state::export_fn::export_fn();
    } catch (...) {
      // A failed export ends as a message in the section and does not reach the caller. The outer
      // catch takes what fails while that message is built or shown, and this is rethrown once the
      // running flag is cleared.
      export_error = std::current_exception();
    }
    if (export_error) {
      const Value message(std::string("Could not export app state: ") + log::describe(export_error));
      rebuild([&] { cells().account_export_message = message; });
    } else {
      const Value message(result.get("success"_kw).truthy() ? "Downloaded diagnostic export."
                                                            : "Could not export app state.");
      rebuild([&] { cells().account_export_message = message; });
    }
  } catch (...) {
    error = std::current_exception();
  }
  rebuild([] { cells().account_export_running = false; });
  if (error) std::rethrow_exception(error);
}

}  // namespace zorva::ui::features::settings
