// What a transfer tells the host process about each staging row, when the
// host wants to know.
//
// A host may define a C function named kTransferObserverName with the type
// duDiv_transfer_observer_t. A transfer call looks it up once, when the call
// starts; when it is there, the transfer calls it once per statement it ran,
// once per row it held back and once when its connection failed, on the
// handler's thread, before going on.
// A Teamcenter server defines no such function, so nothing is called there.
// The stand-in (host/) defines it, so that `dudiv run` knows what each call
// did and which rows it wrote without reading any log or table back.
//
// The event and every text in it belong to the transfer and live only for
// the observer's call; texts are in the server's character set.
#ifndef DUDIV_REGISTRATION_TRANSFER_OBSERVER_H_
#define DUDIV_REGISTRATION_TRANSFER_OBSERVER_H_

#ifdef __cplusplus
extern "C" {
#endif

#define DUDIV_TRANSFER_OBSERVER_NAME "duDiv_observe_transfer"

typedef enum duDiv_transfer_event_kind_e {
  duDiv_statement_ran = 1,  // a statement was sent to the staging database
  duDiv_row_held_back = 2,  // a row was not sent: a value has no ERP code
  // the staging connection did not open, so the call ends with 1; table
  // and statement are "", sqlstate and reason the driver's diagnostics
  duDiv_connection_failed = 3
} duDiv_transfer_event_kind_t;

typedef struct duDiv_transfer_event_s {
  duDiv_transfer_event_kind_t kind;
  const char* handler;  // the handler's registered name
  const char* table;    // the staging table the row is for
  int batch_id;
  // duDiv_statement_ran (and duDiv_connection_failed: sqlstate, reason):
  const char* statement;  // as sent
  int failed;             // 0: the database took it; 1: it refused it
  const char* sqlstate;   // of a refusal; "" otherwise
  const char* reason;     // the driver's message, one line, no credential
  // duDiv_row_held_back:
  const char* revision;  // the revision's object_string
  const char* property;  // the master-form property
  const char* value;     // its display text
  // duDiv_statement_ran: the row the statement carries, as sent. The names
  // are the statement's columns (batch_id, status, then the mapping's), the
  // values the texts the statement quotes, in the same order; a row short
  // of values has fewer values than columns. Other events: 0 and null.
  int column_count;
  const char* const* columns;
  int value_count;
  const char* const* values;
} duDiv_transfer_event_t;

typedef void (*duDiv_transfer_observer_t)(const duDiv_transfer_event_t* event);

#ifdef __cplusplus
}
#endif

#endif  // DUDIV_REGISTRATION_TRANSFER_OBSERVER_H_
