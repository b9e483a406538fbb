#pragma once
// The map's objects file, which the monitor's map keeps in the agent's folder: one
// section per map object, the section names of no account. Objects whose Type is 1 are
// devices, with their position (Lon, Lat), DevID and DevType. The agent only reads it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini_file.h"
#include "tarnwick/records/map_markers.h"

namespace tarnwick {

// `home`/map/data/objects.ini.
std::filesystem::path MapObjectsPath(const std::filesystem::path& home);

struct MapDevice {
  MapMarker marker;
  // The decimal separator its numbers were read with, and are written with in the log.
  char decimal_separator = '.';
};

// The devices of the file, in file order. The map writes its numbers with the system's
// decimal separator, so each device's Lon tells which one the file uses: a "." in it
// makes "." the separator, a "," makes it ","; without either, the separator of the
// device before stays ("." for the first). Lon and Lat are then read with that
// separator; a missing number, or one that does not read, is 0. A missing or
// non-numeric DevID or DevType is 0 too.
std::vector<MapDevice> ReadMapDevices(const common::IniFile& objects);

// A decimal number as the map writes it with `separator`: blanks around it, a sign,
// digits with at most one separator among or around them, an exponent ("e" or "E",
// a sign, digits). Nothing for anything else, and for a number beyond a double.
std::optional<double> ParseMapNumber(std::string_view text, char separator);

// The shortest text that reads back as `value`, with `separator` for its decimal point.
std::string FormatMapNumber(double value, char separator);

}  // namespace tarnwick
