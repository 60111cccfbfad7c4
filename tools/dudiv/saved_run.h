// An approved run: what `dudiv run` found out, as a folder of stable,
// readable UTF-8 files (`--save DIR`), and a later run compared with such a
// folder file by file (`--expect DIR`). docs/commands.md, "Approved runs",
// describes the files.
//
// Stable: what differs from run to run without the fixture changing (batch
// ids, which are the transfer's second; the tags the stand-in hands out;
// the output, temporary and library folders) is replaced by placeholders,
// and every row is one `column: value` line, so that a changed preference
// shows as the lines it changed and nothing else. Every value is escaped as
// the text report escapes it (shown()), so no value can forge a line.
//
// Called by run_command.cpp only.
#ifndef DUDIV_TOOLS_DUDIV_SAVED_RUN_H_
#define DUDIV_TOOLS_DUDIV_SAVED_RUN_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "report.h"

namespace dudiv::tool {

// One file of a saved run.
struct saved_file {
  std::string name;  // ASCII, without folder
  std::string text;  // UTF-8; ends with a line break unless empty
};

// What stands for what varies between runs.
struct run_placeholders {
  // A folder (UTF-8, as the report shows it) and its placeholder, e.g.
  // {"/tmp/run-out", "<out>"}. The longest folder is replaced first.
  std::vector<std::pair<std::string, std::string>> folders;
  // The text that stands for a tag the stand-in handed out (the mail log's
  // `user:` lines), e.g. "<user lina>".
  std::function<std::string(unsigned long long tag)> tag;
};

// A handler's name as it stands in a file name: the registered name when it
// is plain ASCII, else its description (the rule handlers' names are
// Chinese), with anything but letters, digits, '_', '-' and '.' as '_'.
std::string file_name_part(const std::string& name,
                           const std::string& description);

// The files of the run `r`, in name order: 00-registration.txt, one file
// per handler run named NN-<file_name_part>.txt in run order, testlog.log
// and sendMail.log (each run's log parts as UTF-8).
std::vector<saved_file> render_saved_run(const report& r,
                                         const run_placeholders& placeholders);

// What save_run did.
struct save_outcome {
  std::string folder;                // absolute
  std::vector<std::string> removed;  // files of an earlier save, by name
};

// Writes `files` into `folder` (created when missing), then its manifest,
// dudiv-manifest.txt, listing them, and removes the files of the earlier
// save there (those its manifest lists; a folder saved before manifests
// existed: its files of a saved name) that are not among them; nothing
// else in the folder is touched. Every changed file is written under a
// temporary name first and renamed into place, never through a link, so a
// save that fails leaves the earlier one whole. Throws refused as
// check_run_folder does, failed when a file cannot be written or removed,
// or when a file to write is there but no earlier save's.
save_outcome save_run(const std::string& folder,
                      const std::vector<saved_file>& files);

// Throws refused, naming `option` and `folder`, when `folder` exists and is
// not a folder, or (`must_exist`) does not exist, or is a link or holds one
// (named), or its manifest names anything but a file a save writes.
void check_run_folder(const std::string& option, const std::string& folder,
                      bool must_exist);

// Throws refused when the logs' folder (`out`; empty: the folder that
// holds the default one, the current one) is `folder`, the one of
// `option`, or inside it: the run would write into the approved files.
void check_out_folder(const std::string& out, const std::string& option,
                      const std::string& folder);

// A file that differs: its name and a unified diff (headers `--- FOLDER/f`
// and `+++ run/f`, /dev/null for the side that lacks it; hunks with 3 lines
// of context).
struct file_difference {
  std::string file;
  std::string diff;
};

// The saved run in `folder` (as the user named it) against `files`, in name
// order; empty when they match. The saved files are those its manifest
// lists (one since removed counts as missing); other files of the folder
// are left out; a saved file whose lines end in "\r\n" (a checkout that
// turned line ends into CRLF) reads as one with "\n". Throws refused as
// check_run_folder does, failed when a file cannot be read.
std::vector<file_difference> compare_saved_run(
    const std::string& folder, const std::vector<saved_file>& files);

}  // namespace dudiv::tool

#endif  // DUDIV_TOOLS_DUDIV_SAVED_RUN_H_
