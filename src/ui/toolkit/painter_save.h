// Saves a QPainter's state for a scope and restores it after, also when a paint throws.
#pragma once

#include <QPainter>

namespace zorva::ui {

class PainterSave {
 public:
  explicit PainterSave(QPainter& p) : p_(p) { p_.save(); }
  ~PainterSave() { p_.restore(); }
  PainterSave(const PainterSave&) = delete;
  PainterSave& operator=(const PainterSave&) = delete;

 private:
  QPainter& p_;
};

}  // namespace zorva::ui
