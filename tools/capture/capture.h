// A capture: every object and value the seven handlers would read from the
// given targets and references, written as a fixture (UTF-8 JSON, the
// format of docs/fixture-format.md) that the stand-in serves and the
// `dudiv` command runs.
//
// What is read is the handlers' own reads: the three transfers' read phases
// (the item master's, the BOM walk, the routing's) run with a read listener
// and no connection, and the mail and rule handlers' reads follow their own
// filters and property names; the capture then reads each object and
// property they touched in every form a handler may ask for (display
// values, the stored value, each call's status), so the stand-in answers
// every call a handler makes as the server did. Nothing is sent: no
// statement, no mail.
//
// Objects are named by what was read (a live server has no fixture keys),
// in UTF-8:
//   an item              its item_id ("P-100")
//   a revision           its item's item_id, "/", its item_revision_id
//                        ("P-100/A")
//   a master form        its revision's key + " form" (" form 2", " form 3"
//                        for the second and third of that revision)
//   a dataset, any other its object_name
//   no readable label    its class name and a number counted per class
//                        ("PartRevision 1")
// each taken from the stored value (AOM_ask_value_string), else the
// displayed one; a key already given gets " #2", " #3", ... Objects come
// in the order they were found: the targets, the references, then as the
// handlers' reads met them; master forms are named after the rest.
//
// What the fixture cannot hold is said in the report instead: the faults of
// the workflow's task calls (EPM_*: a capture has no task), a BOM line
// that gives no revision, a server whose AOM_UIF_ask_value is not the
// display values joined by commas. An item's "revisions" are those
// captured, ITEM_ask_latest_rev's answer last when it is one of them.
// The site's DuDiv* preferences are taken, with DuDivDbInfo's user and
// password (values 2 and 3) written empty. A failed BOM view lookup is
// reported on the console by the walk itself, as in the handler (on a
// server, its TC_printf).
//
// Runs on the thread of a logged-in ITK session (the program's, or the
// stand-in's in tests); one capture at a time.
#ifndef DUDIV_CAPTURE_CAPTURE_H_
#define DUDIV_CAPTURE_CAPTURE_H_

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "itk/itk.h"

namespace dudiv::capture {

struct request {
  std::vector<tag_t> targets;     // the workflow's targets, in order
  std::vector<tag_t> references;  // its references, in order
  // The registered names (server text) of the handlers the fixture's
  // workflow runs, in order; empty: all seven, in default_handlers() order.
  std::vector<std::string> handlers;
};

// The seven handlers' registered names (server text) in the order the
// example plant's workflow runs them.
std::vector<std::string> default_handlers();

struct result {
  std::string fixture;  // the fixture's JSON text, UTF-8, ending in "\n"
  // What a person reads: what was captured, each call that failed (also in
  // the fixture as that call's fault where the format can say it), each
  // preference value written empty. UTF-8, one line each, no line breaks,
  // escaped so that no value forges a line.
  std::vector<std::string> report;
  // The key each captured object got (UTF-8), by its tag in this session.
  std::map<tag_t, std::string> keys;
  std::size_t objects = 0;
  std::size_t bom_lines = 0;
  std::size_t faults = 0;
};

// Throws std::bad_alloc only; every failed ITK call is part of the result.
result run(const request& what);

}  // namespace dudiv::capture

#endif  // DUDIV_CAPTURE_CAPTURE_H_
