#pragma once
// What the modem initialisation tells the modem, and the replies it waits for. The
// modem is recognised only by exact text: each step waits until the bytes received
// last equal its reply, and a modem that answers anything else runs into the phase's
// deadline, which fails the procedure with the step's error number.
//
// The commands are sent byte for byte as written here, blanks included: the blanks
// line up the queries in the low-level console's trace, and the modem skips them.

#include <array>
#include <cstdint>
#include <string_view>

namespace dialvane {

struct ModemSetting {
  std::string_view command;  // ends with CR
  std::string_view reply;    // the tail that makes the step succeed
  std::uint32_t error;       // "< modem error #N >" when the reply does not come in time
  bool echo;                 // trace what the modem answers on the low-level console
};

// First the Escape and the Ctrl-C end whatever the modem was in the middle of (a call,
// a half-typed line); this line then hangs up and selects short, silent replies.
inline constexpr std::string_view kTuneEscape{"\x1B"};
inline constexpr std::string_view kTuneBreak{"\x03"};
inline constexpr std::string_view kTuneResultCodes{"ATH;E0;Q1;V1;+CMEE=1\r"};

// The modem's own interface, fixed to the working configuration of the port.
inline constexpr std::array<ModemSetting, 3> kInterfaceSettings{{
    {"AT+IPR=115200;+IPR?\r", "\r\n+IPR: 115200\r\n", 11, false},
    {"AT+ICF=3,4;+ICF?\r", "\r\n+ICF: 3,4\r\n", 12, false},
    {"AT+IFC=2,2;+IFC?\r", "\r\n+IFC: 2,2\r\n", 13, false},
}};

// Sent at every line setting of the baud-rate tuning, after a Ctrl-C: a modem that
// understands it answers at its old setting and moves to 115200 bit/s 8N1.
inline constexpr std::string_view kSwitchToWorkingLine{"AT+IPR=115200;+ICF=3,4\r"};

// A GSM class B terminal, stored as the profile, then the restart that takes it up.
inline constexpr std::string_view kSelectClassB{"AT+CGCLASS=\"B\"\r"};
inline constexpr std::string_view kStoreAndRestart{"AT&W; +CFUN=1\r"};

// Written and read back after the restart, in this order. The error numbers jump
// from 35 to 251.
inline constexpr std::array<ModemSetting, 26> kModemSettings{{
    {"ATE0;Q1;V1;+CMEE=1;+CPAS\r", "\r\n+CPAS: 0\r\n", 14, false},
    {"AT+CRC=1          ; +CRC?\r", "\r\n+CRC: 1\r\n", 15, true},
    {"AT+CCWA=0         ; +CCWA?\r", "\r\n+CCWA: 0\r\n", 16, true},
    {"AT+CR=0           ; +CR?\r", "\r\n+CR: 0\r\n", 17, true},
    {"AT+DR=0           ; +DR?\r", "\r\n+DR: 0\r\n", 18, true},
    {"AT+ILRR=0         ; +ILRR?\r", "\r\n+ILRR: 0\r\n", 19, true},
    {"AT+CREG=0         ; +CREG?\r", "\r\n+CREG: 0,", 20, true},
    {"AT+CSSN=0,0       ; +CSSN?\r", "\r\n+CSSN: 0,0\r\n", 21, true},
    {"AT+CAOC=1         ; +CAOC?\r", "\r\n+CAOC: 1\r\n", 22, true},
    {"AT+CNMI=2,1,0,0,0 ; +CNMI?\r", "\r\n+CNMI: 2,1,0,0,0\r\n", 23, true},
    {"AT+WIND=0         ; +WIND?\r", "\r\n+WIND: 0\r\n", 24, true},
    {"AT+WBCM=0,0       ; +WBCM?\r", "\r\n+WBCM: 0,0,", 25, true},
    {"AT+CMER=0,0,0,0,0 ; +CMER?\r", "\r\n+CMER: ", 26, true},
    {"AT+CSCS=\"PCCP437\";+CSCS?\r", "\r\n+CSCS: \"PCCP437\"\r\n", 27, true},
    {"AT+CCUG=0,0,0     ; +CCUG?\r", "\r\n+CCUG: 0,0,0\r\n", 28, true},
    {"AT+CBST=71,0,1    ; +CBST?\r", "\r\n+CBST: 71,0,1\r\n", 29, true},
    {"AT+FCLASS=0       ; +FCLASS?\r", "\r\n+FCLASS: 0\r\n", 30, true},
    {"AT+DS=3,0,2048,20 ; +DS?\r", "\r\n+DS: 3,0,2048,20\r\n", 31, true},
    {"AT+CMEC=2,0,0     ; +CMEC?\r", "\r\n+CMEC: 2,0,0\r\n", 32, true},
    {"AT+CSMP=1,167,0,0 ; +CSMP?\r", "\r\n+CSMP: 1,167,0,0\r\n", 33, true},
    {"AT+CSDH=1         ; +CSDH?\r", "\r\n+CSDH: 1\r\n", 34, true},
    {"AT+CSMS=0         ; +CSMS?\r", "\r\n+CSMS: 0,", 35, true},
    {"AT+CRLP=61,61,48,6,1; +CRLP?\r", "\r\n+CRLP: 61,61,48,6,1\r\n", 251, true},
    {"AT+CPMS=\"SM\",\"SM\",\"SM\"; +CPMS?\r", "\r\n+CPMS: \"SM\",", 252, true},
    {"AT+WPCS=\"TRANSPARENT\"; +WPCS?\r", "\r\n+WPCS: \"TRANSPARENT\"\r\n", 253, true},
    {"AT+WBHV=0,0; +WBHV=1,0; +WBHV=2,0; +WBHV?\r",
     "\r\n+WBHV: 0,0\r\n+WBHV: 1,0\r\n+WBHV: 2,0\r\n", 254, true},
}};

// Auto-answer off, the call presentation and broadcast settings, and all sixteen
// alarm slots emptied, from the last down to the first. Nothing is awaited: under Q1
// the modem gives no result code.
inline constexpr std::string_view kAlarmClearingLine{
    "ATS0=0; %C0; +DOPT=0,0; +CCED=2; +CSCB=1; +CLIP=0; +COLP=0; +CLIR=2; "
    "+CALA=\"\",16; +CALA=\"\",15; +CALA=\"\",14; +CALA=\"\",13; +CALA=\"\",12; "
    "+CALA=\"\",11; +CALA=\"\",10; +CALA=\"\",9; +CALA=\"\",8; +CALA=\"\",7; "
    "+CALA=\"\",6; +CALA=\"\",5; +CALA=\"\",4; +CALA=\"\",3; +CALA=\"\",2; "
    "+CALA=\"\",1\r"};

// The last step: echo and result codes back on for the other jobs and the operator,
// stored as the profile, and the maker's name as proof that the right modem answers.
inline constexpr ModemSetting kIdentityCheck{"ATE1; Q0; &W; +CGMI\r", "\r\n WAVECOM MODEM\r\n", 255,
                                             true};

// The register the replies are recognised in: the longest reply must fit it.
inline constexpr std::uint32_t kInitReplyRegisterLength = 40;

}  // namespace dialvane
