#pragma once
// The classic loader station: the station side of the byte handshake.
//
//   driver "#US~"        station "U"  (prefix request)
//   driver N (1..238)    station "U"  (request of frame 1)
//   driver 256 bytes     station "U"  (request of frame 2) ... after frame N: the sum
//                                      modulo 256 of the N x 256 bytes (suffix request)
//   driver program sum   equal: the load is done; the station keeps the line
//                        not equal: the load failed; "U" again, the prefix request of a
//                        new attempt
//
// Frame i is stored at 0x10000 - i * 256. The station counts bytes strictly: a frame
// is complete after 256 bytes, whatever they are. That is what lets the driver find
// the station's pace again after a lost byte or request: its filler series complete
// the frame in progress, and the "U" or sum that follows tells the driver where the
// station stands. A count out of range also starts over with "U".
//
// Scripted faults hit the n-th attempt (prefix request) of the run, across redials;
// an "announce" fault hands the call to a NewLoaderStation.

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tools/modem-sim/loader_station.h"
#include "tools/modem-sim/new_loader_station.h"

namespace modemsim {

class ClassicLoaderStation : public Station {
 public:
  explicit ClassicLoaderStation(LoaderPlanState plan);

  void OnConnect(StationLink& link) override;
  void OnData(std::string_view bytes) override;
  void OnCallEnded() override;

 private:
  enum class State {
    kAwaitRequest,  // for "#US~"
    kAwaitCount,    // the prefix was asked for
    kFrame,         // taking the bytes of frame `frame_`
    kAwaitSum,      // the suffix was asked for
    kFailed,        // a wrong request went out: the next byte starts over
    kDone,          // the program was taken; everything else is ignored
    kNoise,         // babbling until the call ends
    kDropped,       // hung up in the middle of a frame; takes nothing more
    kNewType,       // the call belongs to `new_type_`
  };

  void OnByte(char c);
  void StartAttempt();
  void RequestFrame(int frame);
  void TakeFrameByte(char c);
  void TakeSum(uint8_t sum);
  void SwitchToNewType(const LoaderFault& fault, const char* cause, bool after_filler);
  void Send(char c);
  void MakeNoise();
  void DropLine();
  void ArmQuiet();

  LoaderPlanState plan_;

  StationLink* link_ = nullptr;
  std::string received_;
  bool answered_ = false;
  State state_ = State::kAwaitRequest;
  std::string tail_;
  int attempt_ = 0;  // of the run
  int count_ = 0;
  int frame_ = 0;
  int frame_fill_ = 0;
  int lose_left_ = 0;
  int drop_after_ = -1;  // hang up once the frame holds this many bytes; -1: never
  uint8_t sum_ = 0;
  std::vector<uint8_t> image_ = std::vector<uint8_t>(0x10000, 0xFF);

  // The driver has sent nothing for a while: its next filler byte is a small series.
  bool quiet_ = false;
  EventLoop::TimerId quiet_timer_ = 0;

  std::mt19937 noise_random_{0x5EED};
  EventLoop::TimerId noise_timer_ = 0;

  std::unique_ptr<NewLoaderStation> new_type_;
};

}  // namespace modemsim
