#pragma once
// The controller records of the GRP (1507 bytes), BIP (503) and TIZ (450) classes, and
// the 2064-byte report that carries one of them: a device info header, then a
// 2048-byte area whose first bytes are the record. The three records differ only in
// where their fields lie, so one view serves them all, driven by a layout; GRP adds the
// state flag word. The agent writes ORG, UNIQUEID and the storing time; every other
// byte belongs to the monitor and is carried unchanged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/packed_record.h"
#include "tarnwick/records/device_class.h"
#include "tarnwick/records/device_info_header.h"
#include "tarnwick/records/device_time.h"

namespace tarnwick {

// Where a controller class keeps the fields the agent touches. The identifier is at
// offset 0 in every class.
struct ControllerLayout {
  const char* what;  // for error texts
  size_t size;
  size_t name_offset;
  size_t name_capacity;
  size_t org_offset;
  size_t unique_id_offset;
  size_t storing_time_offset;
};

inline constexpr ControllerLayout kGrpLayout{"GRP controller record", 1507, 20, 63, 84, 129, 1499};
inline constexpr ControllerLayout kBipLayout{"BIP controller record", 503, 24, 63, 88, 133, 495};
inline constexpr ControllerLayout kTizLayout{"TIZ controller record", 450, 24, 63, 88, 133, 442};

// The layout of a controller class; throws std::invalid_argument for SKZ.
const ControllerLayout& ControllerLayoutOf(DeviceClass device_class);

class ControllerRecord {
 public:
  // Throws std::invalid_argument unless `bytes` holds exactly layout.size bytes.
  ControllerRecord(const ControllerLayout& layout, std::span<uint8_t> bytes);

  int32_t device_id() const { return fields_.GetI32(0); }
  std::string name() const {
    return fields_.GetShortString(layout_->name_offset, layout_->name_capacity);
  }

  std::string org() const;
  // The agent's name, cut to the field's 32 characters.
  void set_org(std::string_view agent_name);

  int32_t unique_id() const { return fields_.GetI32(layout_->unique_id_offset); }
  void set_unique_id(int32_t row) { fields_.SetI32(layout_->unique_id_offset, row); }

  // When the agent stored the record.
  DateTime storing_time() const { return fields_.GetDouble(layout_->storing_time_offset); }
  void set_storing_time(DateTime time) { fields_.SetDouble(layout_->storing_time_offset, time); }

  const ControllerLayout& layout() const { return *layout_; }
  std::span<uint8_t> bytes() const { return bytes_; }

 protected:
  const common::PackedWriter& fields() const { return fields_; }

 private:
  const ControllerLayout* layout_;
  std::span<uint8_t> bytes_;
  common::PackedWriter fields_;
};

class GrpControllerRecord : public ControllerRecord {
 public:
  static constexpr size_t kSize = kGrpLayout.size;
  explicit GrpControllerRecord(std::span<uint8_t> bytes) : ControllerRecord(kGrpLayout, bytes) {}

  uint16_t state_flags() const { return fields().GetU16(kStateFlagsOffset); }

 private:
  static constexpr size_t kStateFlagsOffset = 1451;
};

class BipControllerRecord : public ControllerRecord {
 public:
  static constexpr size_t kSize = kBipLayout.size;
  explicit BipControllerRecord(std::span<uint8_t> bytes) : ControllerRecord(kBipLayout, bytes) {}
};

class TizControllerRecord : public ControllerRecord {
 public:
  static constexpr size_t kSize = kTizLayout.size;
  explicit TizControllerRecord(std::span<uint8_t> bytes) : ControllerRecord(kTizLayout, bytes) {}
};

// "GRPControllerInfo", "TCPGRPControllerInfo", "BIPControllerInfo" and
// "TIZControllerInfo" reports, and the reports the agent rebuilds from stored rows.
class ControllerReport {
 public:
  static constexpr size_t kAreaSize = 2048;
  static constexpr size_t kSize = DeviceInfoHeader::kSize + kAreaSize;  // 2064

  // Throws std::invalid_argument unless `bytes` holds exactly kSize bytes.
  explicit ControllerReport(std::span<uint8_t> bytes);

  DeviceInfoHeader header() const {
    return DeviceInfoHeader(bytes_.first(DeviceInfoHeader::kSize));
  }
  std::span<uint8_t> area() const { return bytes_.subspan(DeviceInfoHeader::kSize); }

  // The record at the start of the area, as the class's layout reads it.
  ControllerRecord record(const ControllerLayout& layout) const;
  GrpControllerRecord grp_record() const {
    return GrpControllerRecord(area().first(kGrpLayout.size));
  }
  BipControllerRecord bip_record() const {
    return BipControllerRecord(area().first(kBipLayout.size));
  }
  TizControllerRecord tiz_record() const {
    return TizControllerRecord(area().first(kTizLayout.size));
  }

  std::span<uint8_t> bytes() const { return bytes_; }

 private:
  std::span<uint8_t> bytes_;
};

using ControllerReportBytes = std::array<uint8_t, ControllerReport::kSize>;
// A "GRPControllerInfo", "TCPGRPControllerInfo", "BIPControllerInfo" or
// "TIZControllerInfo" report as the monitor sent it, of its exact size.
using ControllerInfoSpan = std::span<const uint8_t, ControllerReport::kSize>;

// The report a stored GRP, BIP or TIZ row is sent again as: a header holding only the
// record's identifier and `reason`, then the record at the start of a zeroed area. A
// stored record shorter than its layout is taken as padded with zeros, as a row read
// into a zeroed buffer is; bytes beyond the layout's size are not carried. Throws
// std::invalid_argument for SKZ.
ControllerReportBytes RebuildControllerReport(DeviceClass device_class,
                                              std::span<const uint8_t> stored_record,
                                              int32_t reason);

}  // namespace tarnwick
