// The smaller windows on Qt's offscreen platform: the load window's checks and the
// command it has the main window post, the context help at the screen's right edge,
// the About box, and the archive error window driven by the history writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QAction>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>

#include "dialvane/core/history_writer.h"
#include "dialvane/driver/memory_screen.h"
#include "dialvane/sync/wait_for.h"
#include "dialvane/ui/archive_error_dialog.h"
#include "dialvane/ui/context_help.h"
#include "dialvane/ui/load_command.h"
#include "dialvane/ui/main_dialog.h"
#include "dialvane/ui/qt_ui_thread.h"
#include "ui_test_application.h"

namespace dialvane::ui {
namespace {

// Eleven digits with a non-zero first digit and nothing but blanks around them parse to the
// number. Every other case parses to nothing, including a leading plus sign and blank-only text.
TEST(SubscriberNumber, ElevenDigitsNotStartingWithZeroWithOnlyBlanksAround) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> number;
  };
  const Case cases[] = {
      {"79161234567", 79161234567ull},
      {"  79161234567  ", 79161234567ull},
      {"7916123456", std::nullopt},    // ten digits
      {"791612345678", std::nullopt},  // twelve
      {"07916123456", std::nullopt},   // a leading zero
      {"79161234567x", std::nullopt},  // a letter after it
      {"7916123456 7", std::nullopt},  // something after the blank
      {"+79161234567", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  // The failing text is printed in quotes, so that padded and blank-only cases can be told apart
  // in the output.
  for (const Case& c : cases)
    EXPECT_EQ(ParseSubscriberNumber(c.text), c.number) << '"' << c.text << '"';
  // LoadCommand adds the plus sign itself and joins number and path with " ,, ". So 79161234567
  // and /srv/programs/pump7.hex give the line below.
  EXPECT_EQ(LoadCommand(79161234567ull, "/srv/programs/pump7.hex"),
            "Load to +79161234567 ,, /srv/programs/pump7.hex");
}

// Take a 200 by 30 window on a 1024-wide screen. Its top sits 45 pixels above the cursor, so y 500
// gives 455. Its left edge is clamped to 1024 - 200 = 824, so a cursor at x 900 or 1020 lands at
// 824.
TEST(ContextHelpPlace, StandsAboveTheCursorAndNeverPastTheRightEdge) {
  const QSize size(200, 30);
  EXPECT_EQ(ContextHelpPosition({100, 500}, size, 1024), QPoint(100, 455));
  EXPECT_EQ(ContextHelpPosition({824, 500}, size, 1024), QPoint(824, 455)) << "just fits";
  EXPECT_EQ(ContextHelpPosition({900, 500}, size, 1024), QPoint(824, 455));
  // Only the right edge is clamped: near the top of the screen the window may stand at a negative
  // y.
  EXPECT_EQ(ContextHelpPosition({1020, 20}, size, 1024), QPoint(824, -25));

  // The shared application must exist before any widget is made.
  testing::Application();
  ContextHelp help;
  // The test expects the shown text to lose the leading \x03 byte and the trailing carriage
  // return. At x 1000 the window is pulled left, so that its last pixel column stays on the
  // 1024-wide screen.
  help.ShowCommandAt("\x03" "AT+CALA?\r", QPoint(1000, 400), 1024);
  EXPECT_EQ(help.text(), "AT+CALA?");
  EXPECT_LE(help.geometry().right(), 1023);
  EXPECT_TRUE(help.isVisible());
}

// Builds the main window with all it depends on, over a fresh temporary folder. The folder holds a
// one-line hex file and the settings file, and the link folder is named through VELMORA_LINK_DIR.
class LoadDialogTest : public ::testing::Test {
 protected:
  LoadDialogTest() {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; each fixture
    // gets its own folder.
    char folder[] = "/tmp/dv-load-XXXXXX";
    root_ = mkdtemp(folder);
    setenv("VELMORA_LINK_DIR", (root_ / "link").c_str(), 1);
    std::ofstream(root_ / "pump7.hex") << ":00000001FF\n";
    config_ = std::make_unique<PortConfig>(root_ / "dialvane.ini");
    exit_dialog_ = std::make_unique<ExitDialog>(state_.local_exit, state_.stop_jobs);
    low_level_ = std::make_unique<LowLevelWindow>(ui_, state_, "+79000000000");
    window_ = std::make_unique<MainDialog>(ui_, state_, *config_, *low_level_, *exit_dialog_,
                                           [] { return std::vector<std::uint32_t>(); });
  }
  // The window goes first, while the objects it was built on still exist. The folder is removed
  // after it, and the remaining members are destroyed in reverse declaration order.
  ~LoadDialogTest() override {
    window_.reset();
    std::filesystem::remove_all(root_);
  }

  // The File, Load action opens the dialog, and the main window keeps a pointer to it that the
  // tests read back.
  LoadDialog& Open() {
    window_->findChild<QAction*>("fileLoad")->trigger();
    LoadDialog* dialog = window_->load_dialog();
    EXPECT_NE(dialog, nullptr);
    return *dialog;
  }

  // Presses "Загрузить" and answers the box it raises; the box's text, or "" for none.
  std::string LoadAndAnswer(LoadDialog& dialog) {
    // The check is queued before Load, because Load blocks in the box's own loop. The zero timer
    // fires inside that loop, reads the box's text and accepts the box. When Load raises no box,
    // the timer finds no modal widget at a later loop, and shown stays empty.
    std::string shown;
    QTimer::singleShot(0, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        shown = box->text().toStdString();
        box->accept();
      }
    });
    dialog.Load();
    return shown;
  }

  // Plays the port's part on a thread of its own. It waits on the command queue's semaphore and
  // dispatches one command to a handler. The handler records the command with its tag and answers
  // `result`, and then a quit is posted to this thread's loop.
  std::string TakeCommand(std::uint16_t result) {
    std::string text;
    QEventLoop loop;
    std::thread port([&] {
      WaitFor({state_.command_queue.SemaphoreHandle()});
      state_.command_queue.Dispatch(
          [&](const char* command, MessageWindow*, std::uint8_t, std::uint16_t tag) {
            text = command + std::string(" #") + std::to_string(tag);
            return result;
          });
      ui_.Post([&loop] { loop.quit(); });
    });
    // The loop runs until the posted quit arrives, so anything the window posts while the command
    // is handled is processed here before the join.
    loop.exec();
    port.join();
    return text;
  }

  std::filesystem::path root_;
  // Declared before the Qt members, so the application exists when they and the windows are built.
  QApplication& application_ = testing::Application();
  QtUiThread ui_;
  DriverState state_;
  std::unique_ptr<PortConfig> config_;
  std::unique_ptr<ExitDialog> exit_dialog_;
  std::unique_ptr<LowLevelWindow> low_level_;
  std::unique_ptr<MainDialog> window_;
};

// Each failed check shows its own box, posts nothing and leaves the dialog open.
TEST_F(LoadDialogTest, TheChecksAnswerWithTheirBoxesAndKeepTheDialogOpen) {
  LoadDialog& dialog = Open();
  dialog.setDirectory(QString::fromStdString(root_.string()));
  dialog.name_box().clear();
  dialog.number_edit().setText("79161234567");
  EXPECT_EQ(LoadAndAnswer(dialog), "Вы забыли ввести имя файла!");
  dialog.name_box().setText("pump7.hex");
  dialog.number_edit().clear();
  EXPECT_EQ(LoadAndAnswer(dialog), "Вы забыли ввести номер абонента!");
  // Ten digits, twelve digits and a leading zero all get the same wrong-number box.
  for (const char* wrong : {"7916123456", "791612345678", "07916123456"}) {
    dialog.number_edit().setText(wrong);
    EXPECT_EQ(LoadAndAnswer(dialog),
              "Вы ввели некорректный номер абонента!\n(  Номер  должен  состоять  из 11 цифр  )")
        << wrong;
  }
  dialog.number_edit().setText("7916123456");
  // The keys are sent to the number box itself. x and + are refused and 1 is appended, so
  // 7916123456 becomes 79161234561.
  for (const char* typed : {"x", "+", "1"}) {
    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(typed));
    QCoreApplication::sendEvent(&dialog.number_edit(), &key);
  }
  EXPECT_EQ(dialog.number_edit().text(), "79161234561") << "the number box takes digits only";
  EXPECT_TRUE(dialog.isVisible());
  // Dispatch answering false shows that the queue held no command after all these checks.
  EXPECT_TRUE(state_.command_queue.Dispatch(
                  [](const char*, MessageWindow*, std::uint8_t, std::uint16_t) -> std::uint16_t {
                    return 1;
                  }) == false)
      << "nothing was posted";
}

TEST_F(LoadDialogTest, ALoadPostsItsCommandHoldsTheButtonAndIsRememberedForTheNextOpening) {
  LoadDialog& dialog = Open();
  dialog.setDirectory(QString::fromStdString(root_.string()));
  dialog.name_box().setText("pump7.hex");
  dialog.number_edit().setText("79161234567");
  // The dialog is an open-mode file dialog whose own OK is taken over, so accept() leaves it up.
  EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
  dialog.accept();  // "- - -"
  EXPECT_TRUE(dialog.isVisible()) << "the OK button never closes the dialog";

  // A valid name and number raise no box and start a load.
  EXPECT_EQ(LoadAndAnswer(dialog), "");
  EXPECT_TRUE(window_->loading());
  // While the main window is loading, the load button stays held down and disabled.
  EXPECT_TRUE(dialog.load_button().isDown());
  EXPECT_FALSE(dialog.load_button().isEnabled());
  // File, Load again while it is open opens nothing new.
  window_->findChild<QAction*>("fileLoad")->trigger();
  EXPECT_EQ(window_->load_dialog(), &dialog);
  // The path may come in canonical form or as built from root_, since the temporary folder can sit
  // behind a symbolic link; both forms are accepted.
  const std::filesystem::path file = std::filesystem::canonical(root_) / "pump7.hex";
  const std::string command = TakeCommand(1);
  EXPECT_TRUE(command == "Load to +79161234567 ,, " + file.string() + " #112" ||
              command == "Load to +79161234567 ,, " + (root_ / "pump7.hex").string() + " #112")
      << command;
  // Once the handler has answered, the main window no longer counts as loading.
  EXPECT_FALSE(window_->loading());
  // The button is let go at the dialog's next look, within half a second.
  QEventLoop wait;
  // Waits 700 ms, past the half second named above, with a running loop so that the dialog's timer
  // can fire.
  QTimer::singleShot(700, &wait, &QEventLoop::quit);
  wait.exec();
  EXPECT_FALSE(dialog.load_button().isDown());
  EXPECT_TRUE(dialog.load_button().isEnabled());

  testing::SaveScreenshot(dialog, "load-dialog");
  dialog.reject();  // Cancel
  // The dialog is deleted later. Flushing deferred deletes clears the main window's pointer now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window_->load_dialog(), nullptr);
  // A fresh dialog brings back the last number and the last file.
  LoadDialog& again = Open();
  EXPECT_EQ(again.number_edit().text(), "79161234567");
  EXPECT_TRUE(again.selectedFiles().value(0).endsWith("pump7.hex")) << again.selectedFiles().value(0).toStdString();
  again.reject();
}

TEST(AboutDialog, ShowsTheVersionLineAndItsButtonHidesIt) {
  testing::Application();
  QWidget owner;
  AboutDialog about(&owner);
  // The text begins with a newline, followed by the version line.
  EXPECT_TRUE(about.text().text().startsWith(QString("\n") + kVersionLine));
  about.show();
  about.findChild<QPushButton*>("aboutClose")->click();
  EXPECT_FALSE(about.isVisible());
}

// The archive error window as the history writer meets it: a file that cannot be
// written shows the window with its reason, and archiving resumes at the first record
// after the operator closed it.
TEST(ArchiveErrorDialog, TheHistoryWriterShowsItAndTriesAgainOnceItIsClosed) {
  testing::Application();
  QtUiThread ui;
  ArchiveErrorDialog dialog(ui);
  char folder[] = "/tmp/dv-archive-XXXXXX";
  // mkdtemp fills in the template in place. The history folder inside it is where the writer files
  // its records.
  const std::filesystem::path root = mkdtemp(folder);
  const std::filesystem::path history = root / "Dialvane History";
  // A folder where the day's file should be: it cannot be opened for writing.
  std::filesystem::create_directories(history / "000000.mdh");

  MemoryScreen screen;
  HistoryServices services;
  services.screen = &screen;
  services.archive_error = &dialog;
  HistoryWriter writer(root, services);
  // The writer works on its own thread while this one runs the loop, so the error window is
  // reached through the UI thread.
  auto on_writer_thread = [&](const std::function<void()>& work) {
    testing::OnWorkerThread(ui, work);
  };
  on_writer_thread([&] { writer.Handle("\x01" "Init Modem\n"); });
  EXPECT_TRUE(dialog.isVisible());
  // Both the widget and the dialog's own Visible() report it shown, and its reason names the
  // blocked file.
  EXPECT_TRUE(dialog.Visible());
  EXPECT_TRUE(dialog.reason().text().contains("000000.mdh")) << dialog.reason().text().toStdString();
  EXPECT_FALSE(writer.FileOpen());
  testing::SaveScreenshot(dialog, "archive-error");

  // Still up: nothing is tried. Closed, with the way cleared: the next record is filed.
  std::filesystem::remove(history / "000000.mdh");
  // The path is cleared but the window is still up, so a record opens no file.
  on_writer_thread([&] { writer.Handle("\x01" "Get messages\n"); });
  EXPECT_FALSE(writer.FileOpen());
  // Closing through the button clears Visible(). After that, the next record opens the file.
  dialog.findChild<QPushButton*>("archiveClose")->click();
  EXPECT_FALSE(dialog.Visible());
  on_writer_thread([&] { writer.Handle("\x01" "Init Modem\n"); });
  EXPECT_TRUE(writer.FileOpen());
  // The file is closed before the folder is removed.
  writer.Close();
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace dialvane::ui
