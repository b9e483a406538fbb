#pragma once
// The line settings the baud-rate tuning tries, one after another, to reach a modem
// whose own interface was left at some other rate or byte format. At the setting the
// modem happens to use, it understands the switch command and moves to the working
// configuration; at every other one it hears noise.
//
// Fastest rates first; within a rate 8 data bits before 7, and parity none, odd,
// even, mark, space. The pause after each write grows as the rate falls, so that the
// modem has taken the bytes before the next setting garbles its line.

#include <array>
#include <cstddef>
#include <cstdint>

namespace dialvane {

struct LineSetting {
  std::uint32_t baud_rate;
  std::uint8_t data_bits;
  std::uint8_t parity;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::uint8_t stop_bits;  // always one stop bit
  std::uint8_t pause_ms;   // after each write at this setting
};

inline constexpr std::size_t kLineSettingCount = 100;

namespace line_settings_detail {

struct RatePause {
  std::uint32_t baud_rate;
  std::uint8_t pause_ms;
};

inline constexpr RatePause kRates[] = {
    {115200, 11}, {57600, 11}, {38400, 11}, {19200, 11}, {9600, 21},
    {4800, 21},   {2400, 41},  {1200, 71},  {600, 141},  {300, 201},
};

constexpr std::array<LineSetting, kLineSettingCount> MakeLineSettings() {
  std::array<LineSetting, kLineSettingCount> table{};
  std::size_t next = 0;
  for (const RatePause& rate : kRates) {
    for (const std::uint8_t data_bits : {std::uint8_t{8}, std::uint8_t{7}}) {
      for (std::uint8_t parity = 0; parity <= 4; ++parity) {
        table[next++] = {rate.baud_rate, data_bits, parity, 0, rate.pause_ms};
      }
    }
  }
  return table;
}

}  // namespace line_settings_detail

inline constexpr std::array<LineSetting, kLineSettingCount> kLineSettings =
    line_settings_detail::MakeLineSettings();

}  // namespace dialvane
