// Mail envelopes (libtc): every envelope made is kept, in order, as the
// outbox, with its receivers, contents and whether it was sent.
#include "server_state.h"

using dudiv::host::entity_kind;
using dudiv::host::itk_call;
using dudiv::host::mail_envelope;
using dudiv::host::model_store;
using dudiv::host::serve;
using dudiv::host::server_state;
using dudiv::host::stand_in_status;

extern "C" {

// A null subject or message is stored as an empty string, not refused; only a null envelope
// pointer is an error.
int MAIL_create_envelope(const char* subject, const char* message,
                         tag_t* envelope) {
  return serve(
      itk_call::MAIL_create_envelope, [&](server_state&, model_store& model) {
        if (envelope == nullptr) return stand_in_status::kNullArgument;
        *envelope = NULLTAG;
        if (int fault = model.fault(itk_call::MAIL_create_envelope, NULLTAG,
                                    nullptr, nullptr)) {
          return fault;
        }
        // Nothing is stored until the fault check has passed, so an injected failure leaves the
        // outbox as it was and the caller with NULLTAG.
        mail_envelope mail;
        mail.subject = subject != nullptr ? subject : "";
        mail.text = message != nullptr ? message : "";
        // The envelope goes in before its tag is made, because the tag carries its index: the
        // third envelope is registered with index 2.
        model.envelopes.push_back(std::move(mail));
        *envelope =
            model.add(entity_kind::envelope,
                      static_cast<std::uint32_t>(model.envelopes.size() - 1));
        return ITK_ok;
      });
}

int MAIL_add_envelope_receiver(tag_t envelope, tag_t receiver) {
  return serve(itk_call::MAIL_add_envelope_receiver,
               [&](server_state&, model_store& model) {
                 // The receiver is looked up ahead of the fault check only to hand its id over; an
                 // unknown receiver passes null there and is reported further down.
                 const dudiv::host::user_record* user = model.user(receiver);
                 if (int fault = model.fault(
                         itk_call::MAIL_add_envelope_receiver, NULLTAG, nullptr,
                         user != nullptr ? user->id.c_str() : nullptr)) {
                   return fault;
                 }
                 mail_envelope* mail = model.envelope(envelope);
                 if (mail == nullptr || user == nullptr)
                   return stand_in_status::kInvalidTag;
                 // Keeps the user's id, not the tag, and does not look for duplicates: adding one
                 // user twice lists the id twice.
                 mail->receivers.push_back(user->id);
                 return ITK_ok;
               });
}

int MAIL_send_envelope(tag_t envelope) {
  return serve(itk_call::MAIL_send_envelope,
               [&](server_state&, model_store& model) {
                 if (int fault = model.fault(itk_call::MAIL_send_envelope,
                                             NULLTAG, nullptr, nullptr)) {
                   return fault;
                 }
                 mail_envelope* mail = model.envelope(envelope);
                 if (mail == nullptr) return stand_in_status::kInvalidTag;
                 // Only the flag changes. The envelope stays in the outbox, and sending it again,
                 // or with no receivers, also gives ITK_ok.
                 mail->sent = true;
                 return ITK_ok;
               });
}

}  // extern "C"
