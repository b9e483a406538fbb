#pragma once
// One AT command as the modem's command-line parser hands it to whoever serves it,
// and the reply that comes back. The modem formats replies for its current modes
// (verbose or numeric, quiet, +CMEE), so services return plain texts.

#include <chrono>
#include <string>
#include <vector>

namespace modemsim {

struct AtCommand {
  enum class Kind {
    kAction,  // "+CPAS", "E0", "&W", "D+7916...": the command with its plain argument
    kRead,    // "+CRC?"
    kTest,    // "+CRC=?"
    kSet,     // "+CRC=1"
  };
  // Upper case, with its prefix: "+CMGS", "E", "&W", "%C", "S0", "D".
  std::string name;
  Kind kind = Kind::kAction;
  // kSet: the text after "=" (quotes and inner spaces kept, outer spaces removed);
  // kAction of a basic command: its argument ("0" of "E0", the dial string of "D").
  std::string args;
};

struct AtReply {
  enum class Final {
    kOk,      // "OK" after the information lines
    kError,   // "ERROR", or "+CME ERROR: n" / "+CMS ERROR: n" under +CMEE=1
    kPrompt,  // the SMS text prompt "\r\n> ": the modem enters text entry
    kNone,    // no final result (yet): a call in progress, a message never answered
  };
  Final final = Final::kOk;
  int cme_error = -1;  // with kError: the +CME ERROR code, or
  int cms_error = -1;  // the +CMS ERROR code; neither: plain "ERROR"
  // Information lines without their CR LF, in order: "+CPMS: \"SM\",1,10,...".
  std::vector<std::string> info;
  // How long the modem takes before it sends this reply.
  std::chrono::milliseconds delay{0};
};

}  // namespace modemsim
