#pragma once
// The window layer: what every window and control of the driver has beyond Qt's own.
//
// - Colours: a text and a background colour (COLORREF, 0x00BBGGRR); colours above
//   0xFFFFFF put a window back to the system's colours. A change is drawn at once.
// - Fonts from a description of height, weight and face.
// - Anchors: a control keeps the distances of the edges it is linked to from the far
//   edges (right, bottom) of its parent when the parent is resized; its other edges
//   stay where they are.
// - Window: a widget that takes window messages from any thread (ProcessMessage), so
//   the worker threads reach it as they reach every window.
// - The deferred end of the message loop.

#include <cstdint>
#include <string>

#include <QColor>
#include <QFont>
#include <QTimer>
#include <QWidget>

#include "dialvane/serial/screen.h"
#include "dialvane/sync/ui_thread.h"

namespace dialvane::ui {

inline constexpr Colour kSystemColours = 0xFFFFFFFF;

QColor ToQColor(Colour colour);

// Colours a widget: text on background, or the system's colours when either is above
// 0xFFFFFF. The widget is repainted before this returns.
void SetColours(QWidget& widget, Colour text, Colour background);

struct FontDescription {
  int height = 0;      // the character cell in pixels
  int weight = 0;      // 0 the default; 400 normal, 500 medium, 700 bold
  std::string face;    // "Lucida Console", "Arial", ...
  bool fixed_pitch = false;  // where the face is missing, another fixed-pitch one
};

QFont MakeFont(const FontDescription& description);

// Shows a window in front of the others and gives it the keyboard.
void ShowInFront(QWidget& window);

// The consoles' font and the command lines' font.
FontDescription ConsoleFont();
FontDescription CommandLineFont();

// Links the child's left, right, top and bottom edges to the far edge of its parent
// (left and right to the right edge, top and bottom to the bottom edge), taking the
// distances from where the child and the parent stand now. Unlinked edges stay put.
void SetLinks(QWidget& child, bool left, bool right, bool top, bool bottom);

// A widget seen as a window of the driver. Messages from other threads reach it
// through ProcessMessage; its own thread may call the procedure directly.
class Window : public MessageWindow {
 public:
  Window(QWidget& widget, UiThread& owner);

  // Colours (kUmSetColours) and text (kWmSetText, a Windows-1251 text) for every
  // window; everything else goes to OnMessage.
  std::intptr_t Procedure(std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) override;
  UiThread& Owner() const override { return owner_; }
  std::uint32_t Handle() const override { return handle_; }

 protected:
  virtual std::intptr_t OnMessage(std::uint32_t message, std::uintptr_t wParam,
                                  std::intptr_t lParam);
  // The window's text: its label, its caption, or a line edit's text.
  virtual void SetText(const QString& text);

  QWidget& widget() { return widget_; }

 private:
  QWidget& widget_;
  UiThread& owner_;
  const std::uint32_t handle_;
};

// The deferred end of the message loop: Start keeps the code and, 11 ms later (scaled),
// cancels any menu or mouse capture and ends the application's loop with it, so the
// sender of the request has its answer first. Cancel stops a pending end.
class DeferredQuit {
 public:
  DeferredQuit();
  void Start(std::uintptr_t code);
  void Cancel();
  std::uintptr_t code() const { return code_; }

 private:
  QTimer timer_;
  std::uintptr_t code_ = 0;
};

}  // namespace dialvane::ui
