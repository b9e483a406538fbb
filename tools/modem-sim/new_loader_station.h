#pragma once
// The new-type loader station. After "#US~" its loader announces itself: a Ctrl-C
// byte and "Loader, vN.N." (the version it runs). It then takes segment commands,
//
//   "Load segment 0x%02X ( 0x%02X, 0x%02X, 0x%02X )"  k, k^0xFF, k^0xAA, k^0x55
//   586 characters: the segment's 512 bytes packed 7 bits each (seven_bit_packing.h)
//   "Segment CRC = 0x%04X ( 0x%04X )\r"              sum of the 512 bytes, its complement
//
// for segment k = 0..110 (0xF000 - (k+1)*512 to 0xF000 - k*512 - 1), and answers a
// good one with "\x03Segment 0x%02X was written successfully, CRC = 0x%04X." (k + 1
// and the sum); a bad sum gets no answer. Outside a command, a 0x05 byte makes it
// announce itself again (a run of them, once). "Start new program for station\r" ends
// the load: the program received in this call, with the station's own loader on top,
// goes to the scenario's file, and "\x03Program was started." is the answer.
// A classic station that turns out to run a new-type loader hands the call over to
// one of these (TakeOver()).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/modem-sim/loader_station.h"
#include "tools/modem-sim/seven_bit_packing.h"

namespace modemsim {

class NewLoaderStation : public Station {
 public:
  NewLoaderStation(LoaderPlanState plan, size_t version);

  void OnConnect(StationLink& link) override;
  void OnData(std::string_view bytes) override;
  void OnCallEnded() override;

  // Takes over a standing call whose "#US~" has come: announces itself at once, for
  // `cause`; a 0x05 byte that caused it begins a run of fillers.
  void TakeOver(StationLink& link, const char* cause, bool after_filler);
  // Lets go of the call without the "station" event (the classic station that handed
  // the call over reports it).
  void Release();

 private:
  enum class State {
    kAwaitRequest,  // for "#US~"
    kIdle,          // between commands
    kHeader,        // the rest of "Load segment 0x.. ( 0x.., 0x.., 0x.. )"
    kData,          // the packed segment
    kSumLine,       // "Segment CRC = 0x.... ( 0x.... )\r"
  };

  void OnByte(char c);
  void OnIdleByte(char c);
  void OnFiller();
  void ArmFillerRunEnd();
  void Announce(const char* cause);
  void EndHeader();
  void EndCommand();
  void Start();
  void Confirm();

  LoaderPlanState plan_;
  size_t version_;

  StationLink* link_ = nullptr;
  std::string received_;
  bool answered_ = false;
  State state_ = State::kAwaitRequest;
  std::string tail_;     // the last idle bytes, for the commands
  std::string command_;  // the part of a segment command being taken
  int segment_ = 0;
  std::string packed_;
  std::vector<uint8_t> flash_ = std::vector<uint8_t>(0x10000, 0xFF);

  bool filler_run_ = false;
  EventLoop::TimerId filler_timer_ = 0;

  bool confirmation_due_ = false;  // a start command has not been confirmed yet
  int withheld_left_ = 0;          // announcements still to come without it
};

}  // namespace modemsim
