// The shipped program run beside the WebView2 stand-in, for the tests that
// drive it: the scenario written, the program run to its end, and the
// stand-in's log read back.
#pragma once

#include <windows.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "win32/program_run.h"

namespace nuvra::win32 {

using Record = std::vector<std::string>;

// Generous: the first start of a Wine program can take many seconds.
inline constexpr DWORD kPatienceMs = 120'000;
inline constexpr char kOrigin[] = "http://nuvra.localhost";

// A log of tab-separated records, one a line, with tabs, line ends and
// backslashes escaped.
std::vector<Record> read_log(const std::filesystem::path& path);
std::string read_file(const std::filesystem::path& path);

// The message the page's bridge posts for the call `name` (see
// bridge_messages.mjs), and the scenario step that posts it from `source`.
std::string call(const std::string& name);
std::string message_step(const std::string& source, const std::string& name);

// Where the program keeps its settings.
std::filesystem::path settings_folder();

struct StandinRun {
  ProgramRun program;
  std::vector<Record> log;
  // GetTickCount64 when the test saw the program's end, to compare with the
  // ticks of the stand-in's steps.
  unsigned long long ended_at = 0;

  // The position of the first record from `from` on whose fields start with
  // `fields`, or -1.
  int find(std::initializer_list<std::string> fields, int from = 0) const;
  std::vector<Record> all(std::initializer_list<std::string> fields) const;
  // The answers the page got: (document number, parsed answer).
  std::vector<std::pair<int, nlohmann::json>> answers() const;
  const nlohmann::json* answer_to(int id) const;
  std::string trace() const;
  // About how long the program took to end after the scenario's `close`
  // step: a figure for the record, never a bound (the machine is shared).
  unsigned long long closing_ms() const;
};

// A fresh folder runs/<name> beside the test.
std::filesystem::path case_folder(const std::string& name);

// Runs the program `executable` (with the stand-in loader beside it) with
// `scenario`, its files in `folder`, with no settings left from an earlier case.
StandinRun run_program_at(const std::filesystem::path& executable, const std::filesystem::path& folder,
                          const std::vector<std::string>& scenario);

// The run ended by itself with exit code 0, without a message box, nothing
// reached the view once it was closed, and the program called nothing the
// stand-in lacks.
void expect_ended_normally(const StandinRun& run);

// Copies the shipped program, and the stand-in loader when `with_loader`, into
// a fresh folder runs/<name>/<below> and runs it there.
StandinRun run_with(const std::string& name, const std::vector<std::string>& scenario, bool with_loader = true,
                    const std::filesystem::path& below = {});

}  // namespace nuvra::win32
