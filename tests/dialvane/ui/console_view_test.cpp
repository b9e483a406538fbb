// The console window: its text store as the operator sees it, the trace of the modem
// traffic written from a worker thread, bottom anchoring, and incremental drawing.
#include "dialvane/ui/console_view.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <QEventLoop>
#include <QImage>
#include <QPaintEvent>
#include <QRegion>
#include <QTimer>

#include "dialvane/serial/traffic_trace.h"
#include "dialvane/sync/process_message.h"
#include "dialvane/ui/qt_ui_thread.h"
#include "dialvane/ui/window.h"
#include "dialvane/ui/window_screen.h"
#include "ui_test_application.h"

namespace dialvane::ui {
namespace {

constexpr Colour kGreen = 0x00FF00;
constexpr Colour kBlack = 0x000000;

// Each test gets a 400 by 200 console with green text on black; testing::Application() must run
// before the first widget is made.
class ConsoleViewTest : public ::testing::Test {
 protected:
  ConsoleViewTest() {
    testing::Application();
    console_ = std::make_unique<ConsoleView>(nullptr, *ui_);
    console_->resize(400, 200);
    // The 2 reappears in the scroll-bar range checked below and the 8 in the bottom-gap and
    // line-feed-strip checks.
    console_->SetMargins(2, 8);
    console_->SetConsoleFont(ConsoleFont());
    SetColours(*console_, kGreen, kBlack);
  }

  std::vector<std::string> Lines() const { return console_->text().Lines(); }

  void FromWorker(const std::function<void()>& work) { testing::OnWorkerThread(*ui_, work); }

  // Declared before console_, so the UI thread object is built before the console that takes a
  // reference to it and destroyed after it, members being destroyed in reverse order.
  std::unique_ptr<QtUiThread> ui_ = std::make_unique<QtUiThread>();
  std::unique_ptr<ConsoleView> console_;
};

// Writing past 400 characters neither grows the line nor moves the column, but a line feed still
// starts a new line.
TEST_F(ConsoleViewTest, ALineKeepsItsFirst400CharactersAndDropsTheRest) {
  console_->WriteText(std::string(400, 'x'));
  EXPECT_EQ(console_->Column(), 400u);
  console_->WriteText("yz");
  EXPECT_EQ(console_->Column(), 400u);
  EXPECT_EQ(Lines(), std::vector<std::string>{std::string(400, 'x')});
  console_->Append('\n');
  console_->Append('a');
  EXPECT_EQ(Lines(), (std::vector<std::string>{std::string(400, 'x'), "a"}));
}

TEST_F(ConsoleViewTest, The101stLinePushesTheOldestOut) {
  for (int line = 1; line <= 101; ++line)
    console_->WriteText("line " + std::to_string(line) + "\n");
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 100u) << "99 written lines and the empty bottom line";
  EXPECT_EQ(lines.front(), "line 3");
  EXPECT_EQ(lines[98], "line 101");
  EXPECT_EQ(lines.back(), "");
}

TEST_F(ConsoleViewTest, ControlBytesOtherThanLineFeedShowNothing) {
  // The CR, BEL, ESC, ETX and TAB bytes are all dropped, leaving five printable characters and
  // column 5.
  console_->WriteText("AT\r\x07\x1b\x03OK\t!");
  EXPECT_EQ(Lines(), std::vector<std::string>{"ATOK!"});
  EXPECT_EQ(console_->Column(), 5u);
}

TEST_F(ConsoleViewTest, AColumnBeyondTheTextSkipsPositionsAndFrom400OnNothingIsWritten) {
  console_->WriteText("abcdef");
  console_->SetColumn(2);
  console_->ClearToEndOfLine();
  EXPECT_EQ(Lines(), std::vector<std::string>{"ab"});
  console_->SetColumn(10);
  console_->Append('X');
  // Column 10 past the two kept characters pads with eight spaces, so X lands at position 10.
  EXPECT_EQ(Lines(), std::vector<std::string>{"ab        X"});

  // Position 400 is past the kept width, so neither Y nor the clear changes the line, and the same
  // holds for 5000.
  console_->SetColumn(400);
  console_->Append('Y');
  console_->ClearToEndOfLine();
  EXPECT_EQ(Lines(), std::vector<std::string>{"ab        X"});
  console_->SetColumn(5000);
  console_->Append('Z');
  EXPECT_EQ(Lines(), std::vector<std::string>{"ab        X"});
}

TEST_F(ConsoleViewTest, TheTraceOfAModemAnswerWrittenFromAWorkerThread) {
  ConsoleView high_level(nullptr, *ui_);
  WindowScreen screen(high_level, *console_);
  // Through the windows' own path: one blocking message per byte from another thread.
  FromWorker([&] {
    std::uint8_t previous = '\n';
    for (const std::uint8_t byte : {'A', 'T', '\r', '\r', '\n', 'O', 'K', '\r', '\n'}) {
      TraceCharacter(screen, byte, previous);
      previous = byte;
    }
  });
  // Each traced byte passes through WindowScreen to the low-level console only; the high-level
  // console keeps just its empty bottom line.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"          AT", "<CR>", "--------",
                                               "<CR><LF>  OK", "<CR><LF>"}));
  EXPECT_EQ(high_level.text().Lines(), std::vector<std::string>{""});
}

// Two threads send 150 bytes each with no line feed, so all 300 must end on one line, which stays
// under the 400 cap.
TEST_F(ConsoleViewTest, BytesOfTwoWorkersInterleaveWithoutLoss) {
  ConsoleView high_level(nullptr, *ui_);
  WindowScreen screen(high_level, *console_);
  FromWorker([&] {
    auto write = [&](char letter) {
      for (int n = 0; n < 150; ++n)
        screen.WriteCharacter(Console::kLowLevel, letter);
    };
    std::thread other([&] { write('b'); });
    write('a');
    other.join();
  });
  const std::string line = Lines().back();
  EXPECT_EQ(line.size(), 300u);
  EXPECT_EQ(std::count(line.begin(), line.end(), 'a'), 150);
  EXPECT_EQ(std::count(line.begin(), line.end(), 'b'), 150);
}

// The lowest pixel row that holds the text colour, counted from the bottom edge, and
// how many rows of text the image shows.
struct TextPlacement {
  // Stays -1 when no row holds the text colour.
  int bottom_gap = -1;
  int text_rows = 0;
};

// A row counts as lit when any pixel's green exceeds 128; bands of line_height rows are counted
// from the top, so a 120-pixel image with 15-pixel lines gives 8 bands, each counted once if any
// row in it is lit.
TextPlacement Placement(const QImage& image, int line_height) {
  TextPlacement placement;
  std::vector<bool> lit(static_cast<std::size_t>(image.height()), false);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y).green() > 128) {
        lit[static_cast<std::size_t>(y)] = true;
        break;
      }
    }
  }
  for (int y = image.height() - 1; y >= 0; --y) {
    if (lit[static_cast<std::size_t>(y)]) {
      placement.bottom_gap = image.height() - 1 - y;
      break;
    }
  }
  for (int band = 0; band * line_height < image.height(); ++band) {
    for (int y = band * line_height; y < std::min(image.height(), (band + 1) * line_height); ++y) {
      if (lit[static_cast<std::size_t>(y)]) {
        ++placement.text_rows;
        break;
      }
    }
  }
  return placement;
}

TEST_F(ConsoleViewTest, EnlargingKeepsTheNewestLineOnTheBottomEdgeAndUncoversOlderOnes) {
  for (int line = 1; line <= 40; ++line)
    console_->WriteText("line " + std::to_string(line) + "\n");
  console_->WriteText("newest");
  console_->resize(400, 120);
  // At 120 pixels high only a few lines fit; at 300 more older lines show while the newest must
  // keep the same distance from the bottom edge.
  const TextPlacement small = Placement(console_->grab().toImage(), console_->line_height());
  console_->resize(400, 300);
  const TextPlacement large = Placement(console_->grab().toImage(), console_->line_height());
  ASSERT_GE(small.bottom_gap, 8) << "nothing is drawn into the bottom margin";
  EXPECT_EQ(large.bottom_gap, small.bottom_gap);
  EXPECT_GT(large.text_rows, small.text_rows);
}

// Records what the console paints once it is on the screen.
class PaintRecorder final : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    // Returning false lets the console still receive and handle the paint; only its region is
    // added up.
    if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
    return false;
  }
  QRegion painted;
};

// Several rounds, since handling one batch can post further events such as repaint requests.
void Settle() {
  for (int round = 0; round < 5; ++round) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
  }
}

TEST_F(ConsoleViewTest, AnAppendedByteRepaintsItsCellAndALineFeedOnlyTheUncoveredStrip) {
  console_->show();
  for (int line = 0; line < 20; ++line)
    console_->WriteText("some earlier output\n");
  console_->WriteText("abc");
  Settle();
  PaintRecorder recorder;
  console_->installEventFilter(&recorder);

  console_->Append('d');
  Settle();
  const QRect cell = recorder.painted.boundingRect();
  ASSERT_FALSE(cell.isEmpty()) << "the byte was drawn";
  // One character cell plus slack: at most two character widths and the line height plus 2.
  EXPECT_LE(cell.width(), 2 * console_->character_width());
  EXPECT_LE(cell.height(), console_->line_height() + 2);

  recorder.painted = QRegion();
  console_->Append('\n');
  Settle();
  const QRect strip = recorder.painted.boundingRect();
  // A feed scrolls existing pixels, so only the uncovered strip, one line height plus the 8-pixel
  // bottom margin and 2 of slack, is repainted.
  EXPECT_LE(strip.height(), console_->line_height() + 8 + 2)
      << "a line feed moves what is drawn instead of drawing it again";
  console_->removeEventFilter(&recorder);
  console_->hide();
}

TEST_F(ConsoleViewTest, ColoursFollowTheirMessageAndAllOnesGiveBackTheSystemColours) {
  QWidget label;
  Window window(label, *ui_);
  // The low byte is red, so 0x0000FF sets red text; 0xAAAAAA is grey whatever the byte order.
  window.Procedure(0x8000, 0x0000FF, 0xAAAAAA);  // kUmSetColours: red on grey
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_EQ(label.palette().color(QPalette::Window), QColor(0xAA, 0xAA, 0xAA));
  window.Procedure(0x8000, 0xFFFFFFFF, 0xFFFFFFFF);
  // All-ones colours restore the default palette and turn background filling off.
  EXPECT_EQ(label.palette().color(QPalette::Window), QPalette().color(QPalette::Window));
  EXPECT_FALSE(label.autoFillBackground());
}

TEST_F(ConsoleViewTest, TheThumbAloneScrollsTheText) {
  QScrollBar bar(Qt::Horizontal);
  console_->AttachScrollBar(bar);
  console_->WriteText("0123456789");
  // The range covers a full 400-character line plus the 2-pixel margin, less the visible width,
  // and a page is one widget width.
  EXPECT_EQ(bar.maximum(), 400 * console_->character_width() + 2 - console_->width());
  EXPECT_EQ(bar.pageStep(), console_->width());
  bar.triggerAction(QAbstractSlider::SliderPageStepAdd);  // a click beside the thumb
  // A page-step click moves the bar but not the text; only a drag with the slider held down sets
  // the offset.
  EXPECT_EQ(console_->scroll_offset(), 0);
  bar.setSliderDown(true);
  bar.setSliderPosition(3 * console_->character_width());  // the thumb dragged
  EXPECT_EQ(console_->scroll_offset(), 3 * console_->character_width());
}

}  // namespace
}  // namespace dialvane::ui
