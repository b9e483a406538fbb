#include "tarnwick/relay/full_resend.h"

#include <algorithm>
#include <exception>

#include "common/cp1251.h"

namespace tarnwick {

void ResendAll(const std::string& announced, FullResend& resend) {
  resend.log.LogError(common::Utf8ToCp1251("Запрос от IP=") + announced +
                      common::Utf8ToCp1251(" читаю все из БД"));
  // Without servers nothing was ever sent, so nobody can have answered; nothing to do.
  if (resend.servers.empty()) return;
  std::string address = announced;
  if (std::find(resend.servers.begin(), resend.servers.end(), address) == resend.servers.end()) {
    resend.log.LogError(common::Utf8ToCp1251("трансляция адресов замена ") + address +
                        common::Utf8ToCp1251(" на ") + resend.servers.front());
    address = resend.servers.front();
  }

  resend.sender.ClearSendQueue();
  resend.sender.Enqueue({address, kServerReplyKind, resend.reply()});
  resend.log.LogError(common::Utf8ToCp1251("Ответ серверу ") + address);

  // A class whose rows cannot be read is logged; the other classes, the markers and
  // the history still go out, and the next announcement finds the rows unsent again.
  for (void (QueueStore::*resend_class)() : {&QueueStore::ResendSkz, &QueueStore::ResendBip,
                                             &QueueStore::ResendGrp, &QueueStore::ResendTiz}) {
    try {
      (resend.store.*resend_class)();
    } catch (const std::exception& e) {
      resend.log.LogError(e.what());
    }
  }
  if (resend.send_markers) resend.send_markers(address);
  resend.history_pending = 1;
}

}  // namespace tarnwick
