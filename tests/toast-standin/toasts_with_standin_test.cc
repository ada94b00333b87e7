// The shipped program's notifications under Wine: the program runs beside the
// WebView2 stand-in, which posts the page's notification calls as the bridge
// and the notification facade make them, and beside the toast stand-in, which
// Wine's combase loads for the three toast classes (registered for the test
// under HKLM\Software\Microsoft\WindowsRuntime\ActivatableClassId) and which
// logs what reaches it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"
#include "standin_run.h"

namespace nuvra::win32 {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kActivatableClasses[] = L"Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\";
constexpr const wchar_t* kToastClasses[] = {L"Windows.Data.Xml.Dom.XmlDocument",
                                            L"Windows.UI.Notifications.ToastNotification",
                                            L"Windows.UI.Notifications.ToastNotificationManager"};
// Wine's version for one program, by its file name.
constexpr wchar_t kProgramVersion[] = L"Software\\Wine\\AppDefaults\\nuvra-os-tasks.exe";
constexpr char kInstalledIdentity[] = "com.nuvraos.tasks";
constexpr char kDevelopmentIdentity[] =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

void set_text(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  ASSERT_EQ(RegSetKeyValueW(root, key.c_str(), name, REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS)
      << to_utf8(key);
}

// The three classes registered with the one stand-in for the test's life (one
// path for all three, or each would load a copy with its own state).
class ToastStandin : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::wstring library = fs::path(beside_this_test(L"toast-standin.dll")).wstring();
    for (const wchar_t* runtime_class : kToastClasses) {
      set_text(HKEY_LOCAL_MACHINE, std::wstring(kActivatableClasses) + runtime_class, L"DllPath", library);
    }
  }
  void TearDown() override {
    for (const wchar_t* runtime_class : kToastClasses) {
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kActivatableClasses) + runtime_class).c_str());
    }
  }
};
const auto* const toast_standin = ::testing::AddGlobalTestEnvironment(new ToastStandin);

// What reached the toast stand-in in one run.
struct Toasts {
  std::vector<Record> log;
  int count(const std::string& kind, const std::string& method = "") const {
    int found = 0;
    for (const Record& record : log) {
      found += !record.empty() && record[0] == kind && (method.empty() || (record.size() >= 2 && record[1] == method));
    }
    return found;
  }
  // The Show calls, in order: (identity, toast document).
  std::vector<std::pair<std::string, std::string>> shown() const {
    std::vector<std::pair<std::string, std::string>> found;
    for (const Record& record : log) {
      if (record.size() >= 4 && record[0] == "call" && record[1] == "Show") found.emplace_back(record[2], record[3]);
    }
    return found;
  }
  std::string trace() const {
    std::string text = "toast stand-in's log:\n";
    for (const Record& record : log) {
      for (const std::string& field : record) text += field + " | ";
      text += "\n";
    }
    return text;
  }
};

// Gives the toast stand-in `toast_scenario`, then runs `run` (which starts
// the program), and reads what reached the toast stand-in.
template <class Run>
std::pair<StandinRun, Toasts> with_toasts(const std::string& name, const std::vector<std::string>& toast_scenario,
                                          Run run) {
  const fs::path folder = case_folder(name + ".toasts");
  std::ofstream(folder / "scenario.txt", std::ios::binary) << [&] {
    std::string text;
    for (const std::string& step : toast_scenario) text += step + "\n";
    return text;
  }();
  SetEnvironmentVariableW(L"NUVRA_TOAST_STANDIN_SCENARIO", (folder / "scenario.txt").c_str());
  SetEnvironmentVariableW(L"NUVRA_TOAST_STANDIN_LOG", (folder / "log.txt").c_str());
  StandinRun program = run();
  return {std::move(program), Toasts{read_log(folder / "log.txt")}};
}

std::pair<StandinRun, Toasts> run_toasts(const std::string& name, const std::vector<std::string>& toast_scenario,
                                         const std::vector<std::string>& page_scenario, const fs::path& below = {}) {
  return with_toasts(name, toast_scenario, [&] { return run_with(name, page_scenario, true, below); });
}

const std::string kPage = std::string(kOrigin) + "/index.html";

// The number the bridge gave the call `name`.
int call_id(const std::string& name) { return nlohmann::json::parse(call(name)).at("id").get<int>(); }

// The toast document as Windows takes it, for a title and body given
// already escaped.
std::string toast(const std::string& toast_template, const std::string& title, const std::string& body) {
  return "<toast duration=\"short\"><visual><binding template=\"" + toast_template + "\"><text id=\"1\">" + title +
         "</text><text id=\"2\"></text><text id=\"3\">" + body +
         "</text></binding></visual><audio silent=\"true\"/></toast>";
}

const std::string kEscapedTitle = "Tom &amp; Jerry &lt;b&gt;&quot;quoted&quot;&lt;/b&gt; &apos;x&apos;";
const std::string kEscapedBody = "Call &lt;the&gt; bank &amp; co";

TEST(ToastsWithStandin, ShowAPagesNotificationAsASilentShortToastAndAnswerOnceShown) {
  const auto [run, toasts] =
      run_toasts("toast-shown", {}, {message_step(kPage, "notify"), "await 1 call Show", "wait 300", "close"});
  expect_ended_normally(run);
  ASSERT_EQ(toasts.shown().size(), 1u) << toasts.trace() << run.trace();
  // A copy outside any build folder is filed as the installed program.
  EXPECT_EQ(toasts.shown()[0].first, kInstalledIdentity);
  EXPECT_EQ(toasts.shown()[0].second, toast("ToastGeneric", kEscapedTitle, kEscapedBody));
  const nlohmann::json* answer = run.answer_to(call_id("notify"));
  ASSERT_NE(answer, nullptr) << run.trace();
  EXPECT_TRUE(answer->contains("ok") && answer->at("ok").is_null()) << answer->dump();
  // One document and one toast made through the loaded classes, nothing else asked of them.
  EXPECT_EQ(toasts.count("call", "LoadXml"), 1) << toasts.trace();
  EXPECT_EQ(toasts.count("call", "CreateToastNotification"), 1) << toasts.trace();
  EXPECT_EQ(toasts.count("call", "CreateToastNotifierWithId"), 1) << toasts.trace();
  EXPECT_EQ(toasts.count("E_NOTIMPL"), 0) << toasts.trace();
  EXPECT_EQ(run.program.errors, "");
  std::cout << "[ FIGURE   ] closing after a toast took about " << run.closing_ms() << " ms\n";
}

TEST(ToastsWithStandin, UseTheOlderTemplateBeforeWindows10) {
  set_text(HKEY_CURRENT_USER, kProgramVersion, L"Version", L"win7");
  const auto [run, toasts] =
      run_toasts("toast-windows-7", {}, {message_step(kPage, "notify"), "await 1 call Show", "close"});
  RegDeleteTreeW(HKEY_CURRENT_USER, kProgramVersion);
  expect_ended_normally(run);
  ASSERT_EQ(toasts.shown().size(), 1u) << toasts.trace() << run.trace();
  EXPECT_EQ(toasts.shown()[0].second, toast("ToastText04", kEscapedTitle, kEscapedBody));
}

TEST(ToastsWithStandin, FileToastsOfABuildTreeCopyUnderTheBorrowedIdentity) {
  const auto [run, toasts] =
      run_toasts("toast-build-tree", {}, {message_step(kPage, "notify"), "await 1 call Show", "close"},
                 fs::path("build") / "release");
  expect_ended_normally(run);
  ASSERT_EQ(toasts.shown().size(), 1u) << toasts.trace() << run.trace();
  EXPECT_EQ(toasts.shown()[0].first, kDevelopmentIdentity);
}

// Installed with the real installer and started from where it put the
// program, with the WebView2 stand-in in place of the Runtime's loader.
TEST(ToastsWithStandin, FileToastsOfTheInstalledProgramUnderItsOwnIdentity) {
  wchar_t local[MAX_PATH] = {};
  ASSERT_TRUE(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH));
  const fs::path installed = fs::path(local) / L"Programs" / L"Nuvra OS Tasks";
  if (fs::exists(installed)) GTEST_SKIP() << "Nuvra OS Tasks is installed for this user";
  const ProgramRun setup = run_program(
      L"\"" + fs::path(beside_this_test(L"..\\program\\Nuvra OS Tasks Setup 0.1.0.exe")).wstring() + L"\" /S",
      kPatienceMs);
  ASSERT_TRUE(setup.ended && setup.exit_code == 0) << setup.errors;
  fs::copy_file(fs::path(beside_this_test(L"WebView2Loader.dll")), installed / "WebView2Loader.dll",
                fs::copy_options::overwrite_existing);

  const auto [run, toasts] = with_toasts("toast-installed", {}, [&] {
    return run_program_at(installed / "nuvra-os-tasks.exe", case_folder("toast-installed"),
                          {message_step(kPage, "notify"), "await 1 call Show", "close"});
  });
  const ProgramRun uninstall =
      run_program(L"\"" + (installed / L"Uninstall Nuvra OS Tasks.exe").wstring() + L"\" /S", kPatienceMs);
  EXPECT_TRUE(uninstall.ended && uninstall.exit_code == 0);
  // The uninstaller goes on from a copy of itself, to be able to remove its own file.
  for (DWORD waited = 0; fs::exists(installed) && waited < kPatienceMs; waited += 200) Sleep(200);

  expect_ended_normally(run);
  ASSERT_EQ(toasts.shown().size(), 1u) << toasts.trace() << run.trace();
  EXPECT_EQ(toasts.shown()[0].first, kInstalledIdentity);
}

// The page's alerts at their most in one pass: twenty single ones and the
// summary, all shown, in the order raised.
TEST(ToastsWithStandin, ShowAFloodInOrder) {
  std::vector<std::string> page;
  for (int number = 1; number <= 20; ++number) page.push_back(message_step(kPage, "notify-" + std::to_string(number)));
  page.push_back(message_step(kPage, "notify-summary"));
  page.push_back("await 21 call Show");
  page.push_back("close");
  const auto [run, toasts] = run_toasts("toast-flood", {}, page);
  expect_ended_normally(run);
  const auto shown = toasts.shown();
  ASSERT_EQ(shown.size(), 21u) << toasts.trace();
  for (int number = 1; number <= 20; ++number) {
    EXPECT_EQ(shown[number - 1].second, toast("ToastGeneric", "New task", "Flooded task " + std::to_string(number)));
  }
  EXPECT_EQ(shown[20].second, toast("ToastGeneric", "New tasks", "480 more new tasks in Nuvra OS Tasks"));
}

// Each step that fails is reported with its name on the error stream and to
// the page, which then owes the alert, and the program goes on: the page's
// calls are answered, the next toast is tried, and closing ends the run.
TEST(ToastsWithStandin, ReportAFailureAtEachStepAndGoOn) {
  const struct {
    const char* step;
    const char* reported;
  } steps[] = {
      {"XmlDocument", "Windows.Data.Xml.Dom.XmlDocument"},
      {"LoadXml", "LoadXml"},
      {"ToastNotification", "Windows.UI.Notifications.ToastNotification"},
      {"CreateToastNotification", "CreateToastNotification"},
      {"ToastNotificationManager", "Windows.UI.Notifications.ToastNotificationManager"},
      {"CreateToastNotifierWithId", "CreateToastNotifierWithId"},
      {"Show", "Show"},
  };
  for (const auto& failing : steps) {
    SCOPED_TRACE(failing.step);
    const auto [run, toasts] =
        run_toasts(std::string("toast-failing-") + failing.step, {std::string("fail ") + failing.step},
                   {message_step(kPage, "notify-1"), message_step(kPage, "notify-2"),
                    std::string("await 2 failed ") + failing.step, message_step(kPage, "title"), "wait 300", "close"});
    expect_ended_normally(run);
    EXPECT_EQ(toasts.count("failed", failing.step), 2) << toasts.trace();
    for (const char* notify : {"notify-1", "notify-2"}) {
      const nlohmann::json* answer = run.answer_to(call_id(notify));
      ASSERT_NE(answer, nullptr) << notify << run.trace();
      EXPECT_NE(answer->value("error", ""), "") << notify << " " << answer->dump();
    }
    const nlohmann::json* title = run.answer_to(call_id("title"));
    ASSERT_NE(title, nullptr) << run.trace();
    EXPECT_EQ(title->value("ok", ""), "Nuvra OS Tasks");
    const std::regex reported("notification not shown: [^\\n]*" + std::string(failing.reported) +
                              "[^\\n]*: [^\\n]+\\n");
    const auto reports = std::distance(
        std::sregex_iterator(run.program.errors.begin(), run.program.errors.end(), reported), std::sregex_iterator());
    EXPECT_EQ(reports, 2) << run.program.errors;
  }
}

// A Show that never returns holds up nothing: the page's other calls are
// answered, its notifications are answered "not shown" within the host's
// bound, and closing ends the run, with the settings written.
TEST(ToastsWithStandin, AHungShowHoldsUpNeitherThePageNorClosing) {
  const auto [run, toasts] =
      run_toasts("toast-hung", {"hang Show"},
                 {message_step(kPage, "load"), message_step(kPage, "notify-1"), "await 1 hang Show",
                  message_step(kPage, "notify-2"), message_step(kPage, "set-pinned"), message_step(kPage, "title"),
                  "wait 3500", "close"});
  expect_ended_normally(run);
  EXPECT_EQ(toasts.count("hang", "Show"), 1) << toasts.trace();
  for (const char* notify : {"notify-1", "notify-2"}) {
    const nlohmann::json* answer = run.answer_to(call_id(notify));
    ASSERT_NE(answer, nullptr) << notify << run.trace();
    EXPECT_EQ(answer->value("error", ""), "the desktop did not take the notification in time") << answer->dump();
  }
  const nlohmann::json* title = run.answer_to(call_id("title"));
  ASSERT_NE(title, nullptr) << run.trace();
  EXPECT_EQ(title->value("ok", ""), "Nuvra OS Tasks");
  const nlohmann::json settings = nlohmann::json::parse(read_file(settings_folder() / "settings.json"));
  EXPECT_EQ(settings.value("pinned", false), true) << settings.dump();
  std::cout << "[ FIGURE   ] closing with a hung Show took about " << run.closing_ms() << " ms\n";
}

}  // namespace
}  // namespace nuvra::win32
