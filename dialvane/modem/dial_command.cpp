/*
 * Builds the modem's dial command line by formatting the station number into one fixed text with
 * snprintf.
 */
#include "dialvane/modem/dial_command.h"

#include <cstdio>

namespace dialvane {

std::string DialCommand(std::uint64_t number) {
  static constexpr char kFormat[] =
      "\x03"
      "ATH; Q0; V1; +CMEE=1; &C1; &S1; &D2; %%D0; %%C0; +DS=3,0,2048,20; +CBST=71,0,1; "
      "+CRLP=61,61,48,6,1; +DOPT=1,0; +FCLASS=0; +CLIR=2; Q1; +WBHV=0,0; +WBHV=1,0; "
      "+WBHV=2,0; Q0; +WDR=0,1; D+%llu\r";
  // The 24 spare bytes hold the up to 20 decimal digits that replace %llu, so the text is never
  // cut.
  char text[sizeof kFormat + 24];
  const int length =
      std::snprintf(text, sizeof text, kFormat, static_cast<unsigned long long>(number));
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace dialvane
