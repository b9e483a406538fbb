/*
 * Gives the identification text, stamped with the build's date and time.
 */
#include "dialvane/driver/product.h"

namespace dialvane {

const char* ProductIdentification() {
  return "Dialvane GSM modem driver, gas network telemetry, build " __DATE__ " " __TIME__;
}

}  // namespace dialvane
