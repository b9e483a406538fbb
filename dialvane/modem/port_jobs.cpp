#include "dialvane/modem/port_jobs.h"

#include <cstdio>
#include <string>

namespace dialvane {
namespace {

std::string Format(const char* format, unsigned long value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void StartModem(JobContext& job, ModemInitializer* initializer) {
  if (initializer != nullptr) {
    initializer->Run(job);
  } else {
    job.port().StartWorking();
  }
}

}  // namespace

void SelectPortAndInitModem(JobContext& job, ModemInitializer* initializer, std::uint8_t index) {
  job.Log(Format("Select Port com%lu:  ...  ", index + 1ul));
  const DeviceOpenResult opened = job.port().OpenPort(index);
  if (!job.port().PortSelected()) {
    switch (opened.failure) {
      case OpenFailure::kNotFound:
        job.Log("< port not found >");
        break;
      case OpenFailure::kBusy:
        job.Log("< port busy >");
        break;
      case OpenFailure::kNone:
      case OpenFailure::kOther:
        job.Log(Format("< port opening error #%lu >", static_cast<unsigned long>(opened.error)));
        break;
    }
    // The token stays as it is; the operator also learns which device and why.
    job.TellOperator(
        "cannot open " + opened.address + ": " +
        (opened.reason.empty() ? "system error " + std::to_string(opened.error) : opened.reason));
    job.reports().ModemStatusError();
    return;
  }
  StartModem(job, initializer);
}

void InitModemOnPort(JobContext& job, ModemInitializer* initializer) {
  job.Log("Init Modem  ...  ");
  if (!job.port().IdleForInit()) {
    job.Log("< no port selected >");
    job.reports().ModemStatusError();
    return;
  }
  StartModem(job, initializer);
}

}  // namespace dialvane
