#include "dialvane/driver/port_manager.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/fatal.h"
#include "dialvane/serial/job_stop.h"
#include "dialvane/serial/low_level_processor.h"
#include "dialvane/sync/wait_for.h"

namespace dialvane {
namespace {

// Where each object stands in the two modes' waits; the order is the priority. Both
// modes begin with the same four.
enum NormalModeObject : std::size_t {
  kLocalExit,
  kMonitorExit,
  kLineChange,
  kCharacterReady,
  kLowLevelItem,
  kOperatorCommand,
  kMonitorCommand,
};
enum LowLevelModeObject : std::size_t {
  kLowLevelNextItem = kLowLevelItem,
  kLowLevelDone,
};

class PortManagerLoop {
 public:
  explicit PortManagerLoop(const PortManagerParts& parts) : parts_(parts), port_(*parts.port) {}

  void Run() {
    Log("Dialvane Was Started.\n");
    if (parts_.select_port) {
      Stoppable([this] { parts_.select_port(port_.port_index); });
    }
    Log(kNewRecord);
    while (ServeNormalMode() && ServeLowLevelMode()) {
    }
    port_.screen().WriteText(Console::kLowLevel, "\n\nPort Manager stopped.");
    parts_.mailbox->Close();
    Log(kStopWriter);
  }

 private:
  void Log(std::string_view text) const {
    if (parts_.job_log) parts_.job_log(text);
  }

  // Runs `work` of the port thread's own (the start's port, the low-level mode), which a
  // stop request may end early (serial/job_stop.h).
  template <typename Work>
  void Stoppable(Work work) {
    try {
      work();
    } catch (const JobStopped&) {
      port_.EndStoppedJob();
      Log(kJobStoppedText);
    }
  }

  bool ExitRequested(std::size_t ready) const {
    return ready == kLocalExit || ready == kMonitorExit || parts_.local_exit->Test() ||
           parts_.monitor_exit->Test();
  }

  // The wait of both modes: the exit events, the line watch and the reader first, then
  // the mode's own objects. Line changes and characters are served here, and the wait
  // goes on. Answers where the ready object stands, or nothing when the thread is to
  // stop; anything else than the objects waited on is fatal with `failure`.
  template <std::size_t kOwn>
  std::optional<std::size_t> NextRequest(const std::array<WaitHandle, kOwn>& own,
                                         const char* failure) {
    std::array<WaitHandle, kCharacterReady + 1 + kOwn> handles{
        parts_.local_exit->Handle(), parts_.monitor_exit->Handle(), port_.comm_event.Handle(),
        port_.CharacterReady()};
    std::copy(own.begin(), own.end(), handles.begin() + kCharacterReady + 1);
    for (;;) {
      const std::size_t ready = WaitFor(handles);
      if (ExitRequested(ready)) return std::nullopt;
      if (ready == kLineChange) {
        port_.UpdateLineState();
      } else if (ready == kCharacterReady) {
        port_.ReadPort();
      } else if (ready < handles.size()) {
        return ready;
      } else {
        common::Fatal(failure);
      }
    }
  }

  // False when the thread is to stop; true when the low-level queue wants the port.
  bool ServeNormalMode() {
    for (;;) {
      const std::optional<std::size_t> ready =
          NextRequest(std::array<WaitHandle, 3>{parts_.low_level_queue->SemaphoreHandle(),
                                                parts_.command_queue->SemaphoreHandle(),
                                                parts_.mailbox->RequestHandle()},
                      "WaitFor(1) in PortManager() failure");
      if (!ready) return false;
      switch (*ready) {
        case kLowLevelItem:
          return true;
        case kOperatorCommand:
          parts_.command_queue->Dispatch([this](const char* text, MessageWindow* reply,
                                                std::uint8_t source,
                                                std::uint16_t tag) -> std::uint16_t {
            return parts_.process_command(text, reply != nullptr ? reply->Handle() : 0, source,
                                          tag);
          });
          break;
        case kMonitorCommand:
          parts_.mailbox->Serve(parts_.process_command);
          break;
      }
    }
  }

  // Entered with one low-level item taken from its queue. False when the thread is to
  // stop; true when the operator ended the mode.
  bool ServeLowLevelMode() {
    Screen& screen = port_.screen();
    Stoppable([this, &screen] {
      for (int flash = 0; flash < 3; ++flash) {
        port_.Pause(30);
        screen.SetColours(kLowLevelFrame, 0, kFrameFlashDark);
        port_.Pause(30);
        screen.SetColours(kLowLevelFrame, 0, kFrameFlashLight);
      }
    });
    DispatchLowLevelItem();
    // The window reset the event when the operator gave the item, so a "Coutinue" or a
    // hidden window since then ends the mode now, even one that came before this
    // thread got to the item.
    for (;;) {
      const std::optional<std::size_t> ready =
          NextRequest(std::array<WaitHandle, 2>{parts_.low_level_queue->SemaphoreHandle(),
                                                parts_.low_level_done->Handle()},
                      "WaitFor(2) in PortManager() failure");
      if (!ready) return false;
      switch (*ready) {
        case kLowLevelNextItem:
          DispatchLowLevelItem();
          break;
        case kLowLevelDone:
          screen.SetColours(kLowLevelFrame, 0, kFrameResting);
          return true;
      }
    }
  }

  void DispatchLowLevelItem() {
    parts_.low_level_queue->Dispatch(
        [this](const char* text, MessageWindow* reply, std::uint8_t source, std::uint16_t id) {
          std::uint16_t result = 0;
          Stoppable([&] { result = LowLevelProcessor(port_, text, reply, source, id); });
          return result;
        });
  }

  const PortManagerParts& parts_;
  ModemPort& port_;
};

}  // namespace

void PortManager(const PortManagerParts& parts) {
  PortManagerLoop(parts).Run();
}

}  // namespace dialvane
