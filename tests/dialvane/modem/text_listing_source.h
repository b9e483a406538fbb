#pragma once
// A listing source over a fixed text, for the tests of the inbox listing: the end of
// the text stands for the listing's deadline.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "dialvane/modem/sms_listing.h"

namespace dialvane {

class TextListingSource : public ListingSource {
 public:
  explicit TextListingSource(std::string_view text) : text_(text) {}
  std::optional<std::uint8_t> Next() override {
    if (at_ == text_.size()) return std::nullopt;
    return static_cast<std::uint8_t>(text_[at_++]);
  }
  // How many characters were taken.
  std::size_t taken() const { return at_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace dialvane
