// dialvane: the GSM modem driver. See README.md for how to run it.
#include "dialvane/driver/driver_main.h"
#include "dialvane/ui/windowed_front_end.h"

int main(int argc, char** argv) {
  return dialvane::RunDriver(argc, argv, dialvane::ui::OpenWindowedFrontEnd);
}
