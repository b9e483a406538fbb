// The file manager thread: the log from the pipe into the history file, and the stop.
#include "dialvane/driver/file_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/dialvane/core/history_rig.h"

namespace dialvane {
namespace {

namespace fs = std::filesystem;
using Steps = std::vector<std::string>;

TEST(FileManager, FilesTheLogUntilTheStopByteThenStopsInOrderAndWaitsForTheMonitor) {
  testing::HistoryRig rig;
  TransitPipe pipe(false);
  CEvent exit_ready;
  CEvent exit_ready_sent;
  std::mutex steps_mutex;
  Steps steps;
  const auto step = [&](std::string text) {
    std::lock_guard lock(steps_mutex);
    steps.push_back(std::move(text));
  };
  const auto steps_so_far = [&] {
    std::lock_guard lock(steps_mutex);
    return steps;
  };

  FileManagerParts parts;
  parts.pipe = &pipe;
  parts.writer = rig.writer.get();
  parts.screen = &rig.screen();
  // The port thread: two jobs' log, then the stop byte and what no one files.
  std::thread port_manager;
  parts.start_port_manager = [&] {
    step(fs::exists(rig.folder()) ? "port manager started after the folder was made"
                                  : "port manager started");
    port_manager = std::thread([&] {
      pipe.Write("Init Modem\n< done >\n\x01");
      pipe.Write(std::string("Get messages\n\x01\0Not filed\n", 25));
    });
  };
  parts.send_exit_ready = [&] {
    std::string text = "exit ready sent";
    if (rig.writer->FileOpen()) text += " with the file still open";
    if (rig.LowLevelBytes() != "\n\nFile Manager stopped.") text += " before the notice";
    step(text);
    exit_ready_sent.Set();
  };
  parts.exit_ready = &exit_ready;
  parts.quit_loop = [&](bool close_failed) {
    step(close_failed ? "quit, closing failed" : "quit");
  };

  std::thread file_manager([&] { FileManager(parts); });

  exit_ready_sent.Wait();
  // Not a time limit: a manager that did not wait for the monitor would quit meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(steps_so_far(), (Steps{"port manager started", "exit ready sent"}));

  exit_ready.Set();
  file_manager.join();
  port_manager.join();

  EXPECT_EQ(steps_so_far(), (Steps{"port manager started", "exit ready sent", "quit"}));
  EXPECT_EQ(rig.FileText("000000.mdh"),
            "\n\n15/03/26  10:20:30  >>>  Init Modem\n"
            "                         < done >\n"
            "\n\n15/03/26  10:20:30  >>>  Get messages\n");
  EXPECT_EQ(rig.HighLevelBytes(), "\n\n>>>  Init Modem\n     < done >\n\n\n>>>  Get messages\n");
  EXPECT_EQ(rig.LowLevelBytes(), "\n\nFile Manager stopped.");
  EXPECT_TRUE(fs::equivalent(fs::current_path(), rig.folder()));
  EXPECT_EQ(rig.ticks.size(), 2u);
}

// What a job relies on when its job-log write returns: its heading is on the console,
// so the column it reads is the one after the heading, and the TimeTick of the record
// it starts has gone, so its report follows that TimeTick.
TEST(FileManager, AJobLogWriteReturnsWithItsBytesShownAndItsRecordsTimeTickSent) {
  testing::HistoryRig rig;
  TransitPipe pipe(false);
  CEvent exit_ready;
  exit_ready.Set();
  struct Seen {
    std::uint32_t column;
    std::size_t ticks;
  };
  std::vector<Seen> seen;

  FileManagerParts parts;
  parts.pipe = &pipe;
  parts.writer = rig.writer.get();
  parts.screen = &rig.screen();
  std::thread port_manager;
  parts.start_port_manager = [&] {
    port_manager = std::thread([&] {
      const auto write = [&](std::string_view bytes) {
        pipe.WriteAndWait(bytes);
        seen.push_back({rig.screen().Column(Console::kHighLevel), rig.ticks.size()});
      };
      for (int job = 0; job < 50; ++job) {
        write("Init Modem  ...  ");
        write("< port not found >\n\x01");
      }
      write(std::string_view("\0", 1));
    });
  };
  parts.send_exit_ready = [] {};
  parts.exit_ready = &exit_ready;
  parts.quit_loop = [](bool) {};

  FileManager(parts);
  port_manager.join();

  ASSERT_EQ(seen.size(), 101u);
  for (std::size_t job = 0; job < 50; ++job) {
    SCOPED_TRACE(job);
    // ">>>  " and the heading.
    EXPECT_EQ(seen[2 * job].column, 5u + 17u);
    EXPECT_EQ(seen[2 * job].ticks, job + 1);
    EXPECT_EQ(seen[2 * job + 1].column, 0u);
  }
  EXPECT_EQ(rig.ticks.size(), 50u);
}

}  // namespace
}  // namespace dialvane
