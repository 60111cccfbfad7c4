// Mail envelopes (libtc): every envelope made is kept, in order, as the
// outbox, with its receivers, contents and whether it was sent.
#include "server_state.h"

using dudiv::host::Call;
using dudiv::host::Kind;
using dudiv::host::Mail;
using dudiv::host::Model;
using dudiv::host::serve;
using dudiv::host::ServerState;
namespace status = dudiv::host::status;

extern "C" {

int MAIL_create_envelope(const char* subject, const char* message,
                         tag_t* envelope) {
  return serve(Call::MAIL_create_envelope, [&](ServerState&, Model& model) {
    if (envelope == nullptr) return status::kNullArgument;
    *envelope = NULLTAG;
    if (int fault = model.fault(Call::MAIL_create_envelope, NULLTAG, nullptr,
                                nullptr)) {
      return fault;
    }
    Mail mail;
    mail.subject = subject != nullptr ? subject : "";
    mail.text = message != nullptr ? message : "";
    model.envelopes.push_back(std::move(mail));
    *envelope =
        model.add(Kind::kEnvelope,
                  static_cast<std::uint32_t>(model.envelopes.size() - 1));
    return ITK_ok;
  });
}

int MAIL_add_envelope_receiver(tag_t envelope, tag_t receiver) {
  return serve(
      Call::MAIL_add_envelope_receiver, [&](ServerState&, Model& model) {
        const dudiv::host::UserRecord* user = model.user(receiver);
        if (int fault =
                model.fault(Call::MAIL_add_envelope_receiver, NULLTAG, nullptr,
                            user != nullptr ? user->id.c_str() : nullptr)) {
          return fault;
        }
        Mail* mail = model.envelope(envelope);
        if (mail == nullptr || user == nullptr) return status::kInvalidTag;
        mail->receivers.push_back(user->id);
        return ITK_ok;
      });
}

int MAIL_send_envelope(tag_t envelope) {
  return serve(Call::MAIL_send_envelope, [&](ServerState&, Model& model) {
    if (int fault =
            model.fault(Call::MAIL_send_envelope, NULLTAG, nullptr, nullptr)) {
      return fault;
    }
    Mail* mail = model.envelope(envelope);
    if (mail == nullptr) return status::kInvalidTag;
    mail->sent = true;
    return ITK_ok;
  });
}

}  // extern "C"
