// The names that the library, the stand-in and the `dudiv` command share:
// the handlers as the workflow engine knows them, the site preferences and
// the staging tables with their fixed columns. Each is defined here once.
#ifndef DUDIV_NAMES_NAMES_H_
#define DUDIV_NAMES_NAMES_H_

#include <string_view>

namespace dudiv::names {

inline constexpr char kStockHandler[] = "zr_stock_send_erp";
inline constexpr char kRoutingHandler[] = "zr_routing_send_erp";
inline constexpr char kBomHandler[] = "zr_bom_send_erp";
inline constexpr char kSendEmailHandler[] = "zr_erp_send_email";
inline constexpr char kInvalidEmailHandler[] = "zr_erp_invalid_email";
// The rule handlers are registered under Chinese names (text/server_texts.h);
// these are their descriptions.
inline constexpr char kUserJudgeDescription[] = "zr_erp_user_judge";
inline constexpr char kRelationJudgeDescription[] = "zr_erp_relation_judge";

// The library's entry points: the server calls the first, named after the
// library, at start-up; the others are the exits it registers.
inline constexpr char kRegisterCallbacksEntry[] = "duDiv_register_callbacks";
inline constexpr char kInitModuleEntry[] = "CUST_init_module";
inline constexpr char kUserServiceEntry[] =
    "USERSERVICE_custom_register_methods";

// Site preferences.
inline constexpr char kDbInfoPreference[] = "DuDivDbInfo";
inline constexpr char kMappingPreference[] = "DuDivMapping";
inline constexpr char kBomMappingPreference[] = "DuDivBomMapping";
inline constexpr char kRoutingMappingPreference[] = "DuDivRoutingMapping";
inline constexpr char kMailReceiverPreference[] = "DuDivMailReceiver";
inline constexpr char kErpCodesPreference[] = "DuDivErpCodes";
inline constexpr char kOnFailurePreference[] = "DuDivOnFailure";
inline constexpr char kBatchTablePreference[] = "DuDivBatchTable";
inline constexpr char kStatementsPerRoundTripPreference[] =
    "DuDivStatementsPerRoundTrip";
// Every site preference the product reads.
inline constexpr const char* kSitePreferences[] = {
    kDbInfoPreference,
    kMappingPreference,
    kBomMappingPreference,
    kRoutingMappingPreference,
    kMailReceiverPreference,
    kErpCodesPreference,
    kOnFailurePreference,
    kBatchTablePreference,
    kStatementsPerRoundTripPreference};

// Staging tables, and the columns every insert names before the mapped
// ones.
inline constexpr char kPartTable[] = "PART_INFO_TABLE";
inline constexpr char kBomTable[] = "BOM_TABLE";
inline constexpr char kRoutingTable[] = "PROCESS_INFO_TABLE";
inline constexpr const char* kStagingTables[] = {kPartTable, kBomTable,
                                                 kRoutingTable};
inline constexpr char kBatchIdColumn[] = "batch_id";
inline constexpr char kStatusColumn[] = "status";
// The columns of the DuDivBatchTable row a transfer writes last, in order.
inline constexpr const char* kBatchMarkerColumns[] = {
    "batch_id",  "handler",    "tables",      "inserts", "failed",
    "held_back", "started_at", "finished_at", "host",    "process_id"};

// The logs: the variables that place them and the files' names.
inline constexpr char kTransferLogVariable[] = "DUDIV_TRANSFER_LOG";
inline constexpr char kMailLogVariable[] = "DUDIV_MAIL_LOG";
inline constexpr char kTransferLogFile[] = "testlog.log";
inline constexpr char kMailLogFile[] = "sendMail.log";
// The file of one JSON line per handler call; unset: no such record.
inline constexpr char kCallLogVariable[] = "DUDIV_CALL_LOG";
inline constexpr char kCallLogFile[] = "calls.jsonl";  // `dudiv run`'s
// Where a log goes when its variable is not set: the root of drive C:, as
// on the servers the handlers were first written for.
inline constexpr char kLogFolderDefault[] = "C:\\";

// The staging connection's settings.
inline constexpr char kOdbcDriverVariable[] = "DUDIV_ODBC_DRIVER";
inline constexpr char kLoginTimeoutVariable[] = "DUDIV_DB_LOGIN_TIMEOUT";
inline constexpr char kQueryTimeoutVariable[] = "DUDIV_DB_QUERY_TIMEOUT";
// The file each ODBC call of the library is traced to; unset or empty: no
// trace.
inline constexpr char kOdbcTraceVariable[] = "DUDIV_ODBC_TRACE";

// The relation from a revision to its master form, and the property that
// names an object as the logs and the held-back rows show it.
inline constexpr char kMasterFormRelation[] = "IMAN_master_form";
inline constexpr char kObjectString[] = "object_string";
// The reference to the user who owns an object (the ownership rule's).
inline constexpr char kOwningUser[] = "owning_user";

// The data model as the transfers read it: the view type whose BOM view
// gives a structure, the BOM line's revision, the child master form's
// property read stored, not displayed (its code), the routing revisions'
// class, the routing form's linked items, the linked name, an item's ids.
inline constexpr char kBomViewType[] = "view";
inline constexpr char kRevisionAttribute[] = "bl_revision";
inline constexpr char kStoredCodeProperty[] = "zr3_scbm";
inline constexpr char kRoutingClassPart[] = "ZR3_GYLX";
inline constexpr char kLinkedItemsProperty[] = "zr3_lywl";
inline constexpr char kObjectName[] = "object_name";
inline constexpr char kItemId[] = "item_id";
inline constexpr char kItemRevisionId[] = "item_revision_id";

// The console line at registration when DUDIV_SERVER_CHARSET names no
// character set the library knows.
inline constexpr char kCharsetRefused[] =
    "DUDIV_SERVER_CHARSET must be GBK or UTF-8; duDiv registers in GBK\n";

// Whether `name` is one of the three handlers that write staging rows.
inline bool is_transfer_handler(std::string_view name) {
  return name == kStockHandler || name == kRoutingHandler ||
         name == kBomHandler;
}

}  // namespace dudiv::names

#endif  // DUDIV_NAMES_NAMES_H_
