#pragma once
// The product identification text: it names the product, its maker and the build. It
// names the single-instance lock, so two copies of the same build never serve the same
// monitor link folder at once.

namespace dialvane {

// "Dialvane" is the caption of every box the driver shows.
inline constexpr const char* kProductName = "Dialvane";

const char* ProductIdentification();

}  // namespace dialvane
