// The canvas: the QWidget that hosts a window's render tree. It blits the surface's backing image,
// hands the pointer (presses, moves, hover, wheel) to the tree's input nodes and the keys (Tab,
// Shift+Tab, Enter, Space, the arrows, Escape; its fields pass Tab and Escape on) to its key
// router, checks the hover again after each frame (the tree may change under a still pointer), tells
// the pointer router when a frame shows (a press on what it has not shown yet goes nowhere),
// relayouts on resize (media size and pixel ratio), and installs the surface as the application's
// frame scheduler while it lives. Loop thread only.
#pragma once

#include <QWidget>
#include <memory>

#include "ui/toolkit/element.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/surface.h"

namespace zorva::ui {

class Canvas final : public QWidget {
 public:
  // REQUIRES: a current async::Loop (the application's QtLoop).
  explicit Canvas(QWidget* parent = nullptr);
  ~Canvas() override;

  Surface& surface() { return *surface_; }
  KeyRouter& keys() { return *keys_; }
  // The canvas showing `surface`, or nullptr (a surface mounted without a window).
  static Canvas* of(const Surface& surface);
  void set_root(Element root) { surface_->set_root(std::move(root)); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Tab and Shift+Tab, here or in a field: the key router's stops, never Qt's focus chain.
  bool focusNextPrevChild(bool next) override;

 private:
  void sync_media();

  std::unique_ptr<Surface> surface_;
  app::async_ui::FrameScheduler* previous_scheduler_ = nullptr;
  std::unique_ptr<PointerRouter> pointer_;
  std::unique_ptr<KeyRouter> keys_;
  // A frame's damage is asked to be painted and the window has not painted it yet.
  bool paint_pending_ = false;
};

}  // namespace zorva::ui
