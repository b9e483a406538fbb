// dialvane: the GSM modem driver. See README.md for how to run it.
#include "dialvane/core/driver_main.h"

int main(int argc, char** argv) {
  return dialvane::RunDriver(argc, argv);
}
