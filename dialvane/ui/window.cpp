/*
 * Implements the window layer: colour and font helpers, anchoring of child widgets, and the
 * message-taking Window. Anchors live in one AnchorKeeper per parent, found by object name and
 * created on first use; it filters the parent's resize events and moves each linked child.
 * Window::Procedure handles colours and text itself and hands every other message to the
 * overridable OnMessage. DeferredQuit arms a single-shot timer whose timeout closes popups,
 * releases the mouse and exits the event loop with the stored code.
 */
#include "dialvane/ui/window.h"

#include <atomic>
#include <chrono>
#include <vector>
#include <utility>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>

#include "common/clock.h"
#include "common/cp1251.h"
#include "dialvane/driver/window_messages.h"

namespace dialvane::ui {
namespace {

constexpr Colour kLargestColour = 0xFFFFFF;

// Moves the linked children of one parent when the parent is resized.
class AnchorKeeper final : public QObject {
 public:
  struct Links {
    bool left, right, top, bottom;
    int left_gap, right_gap, top_gap, bottom_gap;  // from the parent's right or bottom edge
  };

  explicit AnchorKeeper(QWidget& parent) : QObject(&parent) {
    setObjectName(kName);
    parent.installEventFilter(this);
  }

  // There is one keeper per parent. It is looked up among the parent's direct children by its
  // object name, so linking several siblings shares it. A new keeper is parented to the widget and
  // is deleted with it.
  static AnchorKeeper& Of(QWidget& parent) {
    if (auto* keeper = parent.findChild<QObject*>(kName, Qt::FindDirectChildrenOnly))
      return static_cast<AnchorKeeper&>(*keeper);
    return *new AnchorKeeper(parent);
  }

  void Link(QWidget& child, const Links& links) {
    // Linking a child again replaces its links instead of adding a second entry, so each child is
    // moved once per resize.
    for (auto& [linked, old_links] : children_) {
      if (linked == &child) {
        old_links = links;
        return;
      }
    }
    children_.emplace_back(&child, links);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) Relayout(static_cast<QWidget&>(*watched));
    // Returns false so the parent still receives its own resize event.
    return false;
  }

 private:
  void Relayout(QWidget& parent) {
    const int width = parent.width();
    const int height = parent.height();
    // Children already destroyed are dropped first, because a QPointer turns null when its widget
    // is deleted, and the loop below dereferences each entry.
    std::erase_if(children_, [](const auto& linked) { return linked.first.isNull(); });
    for (auto it = children_.begin(); it != children_.end(); ++it) {
      QWidget& child = *it->first;
      const Links& links = it->second;
      const QRect now = child.geometry();
      // Right and bottom as edges, one past the last pixel, as the gaps were taken.
      const int left = links.left ? width - links.left_gap : now.left();
      const int right = links.right ? width - links.right_gap : now.left() + now.width();
      const int top = links.top ? height - links.top_gap : now.top();
      const int bottom = links.bottom ? height - links.bottom_gap : now.top() + now.height();
      // std::max keeps the size non-negative when the parent shrinks past a linked edge.
      child.setGeometry(left, top, std::max(0, right - left), std::max(0, bottom - top));
    }
  }

  static constexpr const char* kName = "dialvaneAnchors";

  std::vector<std::pair<QPointer<QWidget>, Links>> children_;
};

std::uint32_t NextHandle() {
  // The counter is atomic, so windows built on different threads still get distinct handles; each
  // call returns the next value.
  static std::atomic<std::uint32_t> next{0x00010000};
  return next++;
}

}  // namespace

QColor ToQColor(Colour colour) {
  // The COLORREF layout keeps red in the low byte, so 0x0000FF gives pure red and 0xFF0000 pure
  // blue.
  return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF));
}

void SetColours(QWidget& widget, Colour text, Colour background) {
  // Any value above 0xFFFFFF, kSystemColours among them, restores a default palette and stops
  // filling the background.
  if (text > kLargestColour || background > kLargestColour) {
    widget.setPalette(QPalette());
    widget.setAutoFillBackground(false);
  } else {
    QPalette palette = widget.palette();
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      palette.setColor(role, ToQColor(text));
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
      palette.setColor(role, ToQColor(background));
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
  }
  // repaint draws synchronously, so the change is on screen before the caller's message returns.
  widget.repaint();
}

QFont MakeFont(const FontDescription& description) {
  QFont font(QString::fromStdString(description.face));
  font.setPixelSize(description.height);
  // Weight 0 leaves the face's own weight; any other value is cast directly to QFont::Weight.
  if (description.weight != 0) font.setWeight(static_cast<QFont::Weight>(description.weight));
  if (description.fixed_pitch) {
    // The TypeWriter hint lets Qt fall back to another fixed-pitch face when the named one is
    // missing.
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
  }
  return font;
}

void ShowInFront(QWidget& window) {
  window.show();
  window.raise();
  window.activateWindow();
}

FontDescription ConsoleFont() {
  return {15, 0, "Lucida Console", true};
}

FontDescription CommandLineFont() {
  return {15, 500, "Lucida Console", true};
}

void SetLinks(QWidget& child, bool left, bool right, bool top, bool bottom) {
  QWidget* parent = child.parentWidget();
  // A child without a parent has nothing to follow, so nothing is linked.
  if (parent == nullptr) return;
  const QRect at = child.geometry();
  const int width = parent->width();
  const int height = parent->height();
  AnchorKeeper::Of(*parent).Link(
      child, {left, right, top, bottom, width - at.left(), width - (at.left() + at.width()),
              height - at.top(), height - (at.top() + at.height())});
}

Window::Window(QWidget& widget, UiThread& owner)
    : widget_(widget), owner_(owner), handle_(NextHandle()) {}

std::intptr_t Window::Procedure(std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam) {
  switch (message) {
    case kUmSetColours:
      // Both colours arrive packed in the message parameters: text in wParam, background in
      // lParam.
      SetColours(widget_, static_cast<Colour>(wParam), static_cast<Colour>(lParam));
      return 0;
    case kWmSetText:
      // lParam points to a null-terminated Windows-1251 string, which is converted to UTF-8 before
      // Qt sees it.
      SetText(QString::fromStdString(
          common::Cp1251ToUtf8(reinterpret_cast<const char*>(lParam))));
      return 1;
    default:
      return OnMessage(message, wParam, lParam);
  }
}

std::intptr_t Window::OnMessage(std::uint32_t, std::uintptr_t, std::intptr_t) {
  return 0;
}

void Window::SetText(const QString& text) {
  // qobject_cast decides where the text goes: labels and line edits show it in their body, and any
  // other widget takes it as its window title.
  if (auto* label = qobject_cast<QLabel*>(&widget_)) {
    label->setText(text);
  } else if (auto* edit = qobject_cast<QLineEdit*>(&widget_)) {
    edit->setText(text);
  } else {
    widget_.setWindowTitle(text);
  }
}

DeferredQuit::DeferredQuit() {
  timer_.setSingleShot(true);
  // The connection belongs to timer_, a member, so it ends when this object is destroyed and the
  // captured this is never used after that.
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    // What WM_CANCELMODE does: no menu stays open and no widget keeps the mouse.
    while (QWidget* popup = QApplication::activePopupWidget())
      popup->close();
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    QCoreApplication::exit(static_cast<int>(code_));
  });
}

void DeferredQuit::Start(std::uintptr_t code) {
  code_ = code;
  // The 11 ms delay passes through common::Scaled and is then cut to whole milliseconds for
  // QTimer.
  const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(
      common::Scaled(std::chrono::milliseconds(11)));
  timer_.start(static_cast<int>(delay.count()));
}

void DeferredQuit::Cancel() {
  timer_.stop();
}

}  // namespace dialvane::ui
