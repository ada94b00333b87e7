/*
 * Runs the program once for each case in a folder of its own: run_with empties the folder and
 * copies the program in, and run_program_at writes the scenario, names it and the log in two
 * environment variables, waits for the end and reads the log back. The resulting StandinRun is
 * then queried through find, a prefix search over the records, so field positions carry the
 * meaning. The runs share those variables and the settings folder, so they must follow one
 * another.
 */
#include "standin_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/win32/known_folder.h"
#include "platform/win32/wide_text.h"

namespace nuvra::win32 {
namespace {

namespace fs = std::filesystem;

std::string unescaped_field(std::string_view text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept. The second of a pair is
    // consumed here, so an escaped backslash followed by t stays a backslash and a t, not a tab.
    if (text[i] != '\\' || i + 1 == text.size()) {
      plain += text[i];
      continue;
    }
    const char next = text[++i];
    plain += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return plain;
}

// The bridge's own messages, by name, made by bridge_messages.mjs.
const std::map<std::string, std::string>& bridge_messages() {
  // Read once, on first use. If the file cannot be opened the map is empty, and call() then
  // reports each name as missing.
  static const std::map<std::string, std::string> messages = [] {
    std::map<std::string, std::string> read;
    std::ifstream file(fs::path(beside_this_test(L"bridge-messages.txt")));
    std::string line;
    while (std::getline(file, line)) {
      const size_t tab = line.find('\t');
      // Only the first tab separates name from message, so a message may hold tabs itself. Lines
      // without one are skipped, and a repeated name keeps its last message.
      if (tab != std::string::npos) read[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return read;
  }();
  return messages;
}

}  // namespace

std::vector<Record> read_log(const fs::path& path) {
  std::vector<Record> records;
  std::ifstream file(path, std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    Record record;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) record.push_back(unescaped_field(field));
    records.push_back(std::move(record));
  }
  return records;
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

std::string call(const std::string& name) {
  const auto found = bridge_messages().find(name);
  // An unknown name yields a readable text instead of an exception, so the mistake shows up in the
  // scenario that is sent.
  return found == bridge_messages().end() ? "(no such bridge message: " + name + ")" : found->second;
}

std::string message_step(const std::string& source, const std::string& name) {
  return "message " + source + " " + call(name);
}

fs::path settings_folder() { return *KnownAppDataFolder(KnownDataFolder::roaming).locate(); }

int StandinRun::find(std::initializer_list<std::string> fields, int from) const {
  for (int i = from; i < static_cast<int>(log.size()); ++i) {
    const Record& record = log[i];
    // std::equal gets no end for the record, so this check keeps it from reading past a record
    // shorter than the prefix.
    if (record.size() < fields.size()) continue;
    if (std::equal(fields.begin(), fields.end(), record.begin())) return i;
  }
  return -1;
}

std::vector<Record> StandinRun::all(std::initializer_list<std::string> fields) const {
  std::vector<Record> found;
  // Position 0 is a valid match, hence the test against -1's side of zero; starting again at `at +
  // 1` moves past the match just taken.
  for (int at = find(fields); at >= 0; at = find(fields, at + 1)) found.push_back(log[at]);
  return found;
}

std::vector<std::pair<int, nlohmann::json>> StandinRun::answers() const {
  std::vector<std::pair<int, nlohmann::json>> found;
  for (const Record& record : all({"call", "PostWebMessageAsString"})) {
    // Field 2 is the document number and field 3 the JSON text. A record lacking either, or
    // holding malformed JSON, throws and so fails the test.
    found.emplace_back(std::stoi(record.at(2)), nlohmann::json::parse(record.at(3)));
  }
  return found;
}

const nlohmann::json* StandinRun::answer_to(int id) const {
  // Keeps the parsed answers alive after the return. The pointer handed out is valid only until
  // the next answer_to on the same thread, even one on another run, so copy what must last longer.
  static thread_local std::vector<std::pair<int, nlohmann::json>> kept;
  kept = answers();
  for (const auto& [document, answer] : kept) {
    // The first answer with this id wins, whichever document it went to. One without an id counts
    // as -1.
    if (answer.value("id", -1) == id) return &answer;
  }
  return nullptr;
}

std::string StandinRun::trace() const {
  std::string text = "exit " + std::to_string(program.exit_code) + "\nerrors: " + program.errors + "\nlog:\n";
  for (const Record& record : log) {
    // Long fields are cut to 160 bytes to keep a failure message readable.
    for (const std::string& field : record) text += field.substr(0, 160) + " | ";
    text += "\n";
  }
  return text;
}

void expect_ended_normally(const StandinRun& run) {
  EXPECT_TRUE(run.program.ended) << run.trace();
  EXPECT_EQ(run.program.exit_code, 0u) << run.trace();
  EXPECT_FALSE(run.program.showed_box) << to_utf8(run.program.box_text);
  // Nothing reaches the view once it is closed.
  const int closed = run.find({"call", "Close"});
  // A run that never logged a Close has no such order to check.
  if (closed >= 0) {
    EXPECT_LT(run.find({"call", "PostWebMessageAsString"}, closed), 0) << run.trace();
    EXPECT_LT(run.find({"call", "ExecuteScript"}, closed), 0) << run.trace();
  }
  EXPECT_LT(run.find({"E_NOTIMPL"}), 0) << "the program used a method the stand-in lacks\n" << run.trace();
}

unsigned long long StandinRun::closing_ms() const {
  const int close = find({"step", "close"});
  // Field 2 of the step's record holds its tick count: a close at 5000 and an end seen at 5300
  // give 300. Without a close step the result is 0.
  return close < 0 ? 0 : ended_at - std::stoull(log[close].at(2));
}

fs::path case_folder(const std::string& name) {
  const fs::path folder = fs::path(beside_this_test(L"runs")) / name;
  // Leftovers must go: an old log could be taken for this run's, and copy_file in run_with fails
  // when its target exists.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

StandinRun run_program_at(const fs::path& executable, const fs::path& folder,
                          const std::vector<std::string>& scenario) {
  std::ofstream steps(folder / "scenario.txt", std::ios::binary);
  for (const std::string& step : scenario) steps << step << "\n";
  // Closing flushes the steps to disk before the program starts and reads them.
  steps.close();
  fs::remove_all(settings_folder());
  SetEnvironmentVariableW(L"NUVRA_STANDIN_SCENARIO", (folder / "scenario.txt").c_str());
  SetEnvironmentVariableW(L"NUVRA_STANDIN_LOG", (folder / "log.txt").c_str());
  StandinRun run;
  run.program = run_program(L"\"" + executable.wstring() + L"\"", kPatienceMs);
  // Taken before the log is read, so that parsing does not count towards closing_ms.
  run.ended_at = GetTickCount64();
  run.log = read_log(folder / "log.txt");
  return run;
}

StandinRun run_with(const std::string& name, const std::vector<std::string>& scenario, bool with_loader,
                    const fs::path& below) {
  const fs::path folder = case_folder(name);
  const fs::path program = folder / below;
  fs::create_directories(program);
  fs::copy_file(fs::path(beside_this_test(L"..\\program\\nuvra-os-tasks.exe")), program / "nuvra-os-tasks.exe");
  if (with_loader) fs::copy_file(fs::path(beside_this_test(L"WebView2Loader.dll")), program / "WebView2Loader.dll");
  // The scenario and log stay in the case folder even when the program itself lies deeper, under
  // `below`.
  return run_program_at(program / "nuvra-os-tasks.exe", folder, scenario);
}

}  // namespace nuvra::win32
