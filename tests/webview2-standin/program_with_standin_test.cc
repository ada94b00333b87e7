// The real, shipped program run beside the WebView2 stand-in: each case
// gives the stand-in a scenario, runs the program to its end and reads what
// it did from the stand-in's log, its exit code, its error stream and the
// settings file it left.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/built_resources.h"
#include "core/hosting/asset_table.h"
#include "core/hosting/page_server.h"
#include "platform/win32/wide_text.h"
#include "standin_run.h"

namespace nuvra::win32 {
namespace {

namespace fs = std::filesystem;

// Nonces differ from one answer to the next; everything else must not.
std::string without_nonces(const std::string& text) {
  // Two spellings are matched: the header form, where 'nonce-q1W=' becomes 'nonce', and the
  // attribute form in a page, where nonce="q1W=" becomes nonce. The pattern is static, so it is
  // compiled once although it is applied four times for each key below.
  static const std::regex nonce("nonce-[A-Za-z0-9+/=_-]+|nonce=\"[^\"]*\"");
  return std::regex_replace(text, nonce, "nonce");
}

// Rebuilds the header block as one string so that it can be compared with field 4 of a response
// record. The last line ends in CRLF like the others, and the headers keep the order the server
// gave them, so a changed order fails the comparison too.
std::string headers_text(const AssetResponse& response) {
  std::string text;
  for (const auto& [name, value] : response.headers) text += name + ": " + value + "\r\n";
  return text;
}

// The scenario is written in full first and the program runs to its end before anything is
// checked. Order is therefore judged by positions in the finished log: a smaller index means an
// earlier event.
TEST(ProgramWithStandin, StartsInOrderServesTheAssetTableAndClosesOnWmClose) {
  std::vector<std::string> scenario;
  std::vector<std::string> keys;
  // The asset table itself drives the test, so an asset added to the build is requested and
  // compared without a change here. The key follows the origin directly and so brings its own
  // leading slash.
  for (const AssetEntry& entry : built_assets()) {
    keys.emplace_back(entry.key);
    scenario.push_back("request " + std::string(kOrigin) + std::string(entry.key));
  }
  scenario.push_back("request " + std::string(kOrigin) + "/no-such-file.js");
  // These two addresses lie outside the page origin. They are kept out of `keys`, because no
  // answer of the page server is expected for them; they are looked up as unfiltered records at
  // the end.
  scenario.push_back("request http://nuvra.localhost.evil/index.html");
  scenario.push_back("request https://example.com/");
  scenario.push_back("close");
  const StandinRun run = run_with("start-and-assets", scenario);
  expect_ended_normally(run);

  // Every start-up script is registered, and applied, before the first navigation.
  const int navigate = run.find({"call", "Navigate", std::string(kOrigin) + "/index.html"});
  // `find` gives -1 for an absent record, and -1 is smaller than any position. Presence has to be
  // asserted before a position is used in a less-than check, or a missing event would pass as an
  // early one.
  ASSERT_GE(navigate, 0) << run.trace();
  const auto scripts = run.all({"call", "AddScriptToExecuteOnDocumentCreated"});
  ASSERT_EQ(scripts.size(), 4u) << "bridge, page metadata, notification facade, settings read-ahead\n" << run.trace();
  for (const Record& script : scripts) {
    // Field 2 of the call record ties it to its completion record, and 0x00000000 is S_OK. Looking
    // for the completion rather than the call proves that the script was in place, not merely
    // asked for, before the navigation.
    const int done = run.find({"complete", "AddScriptToExecuteOnDocumentCreated", script.at(2), "0x00000000"});
    ASSERT_GE(done, 0) << run.trace();
    EXPECT_LT(done, navigate) << "the first navigation started before script " << script.at(2) << "\n" << run.trace();
  }
  const int filter = run.find({"call", "AddWebResourceRequestedFilter", std::string(kOrigin) + "/*"});
  ASSERT_GE(filter, 0);
  EXPECT_LT(filter, navigate);
  EXPECT_LT(run.find({"call", "add_WebResourceRequested"}), navigate);
  const int first_document = run.find({"document", "1"});
  ASSERT_GE(first_document, 0) << run.trace();
  // `find` returns an index into `run.log`, so the whole record can be read from it. The count of
  // 4 here must agree with the four registrations above; a new start-up script changes both
  // numbers.
  EXPECT_EQ(run.log[first_document].at(2), "4") << "scripts in force in the first document";

  // Each answer is the core page server's, byte for byte.
  const PageServer server(AssetTable(built_assets()), kOrigin,
                          {PolicyHash{SourceKind::script, std::string(built_global_script_hash())}}, {},
                          [] { return std::uint64_t{7}; });
  // The missing file joins the compared keys, so its status, headers and body are also taken from
  // the core server's own answer instead of being spelled out here.
  keys.push_back("/no-such-file.js");
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const auto answered = run.all({"response", kOrigin + key});
    ASSERT_FALSE(answered.empty()) << run.trace();
    // A key can have more than one answer in the log, and the last one is compared.
    const Record& response = answered.back();
    const AssetResponse expected = server.respond(key);
    EXPECT_EQ(response.at(2), std::to_string(expected.status));
    // The local server draws its nonces from a source that always returns 7, so they cannot match
    // those of the running program. Both sides are stripped before comparing, and whatever is left
    // must be equal.
    EXPECT_EQ(without_nonces(response.at(4)), without_nonces(headers_text(expected)));
    // Field 5 holds the path of a file with the body, not the body itself; the path is read as
    // UTF-8.
    EXPECT_EQ(without_nonces(read_file(fs::u8path(response.at(5)))), without_nonces(expected.body));
  }
  EXPECT_GE(run.find({"unfiltered", "http://nuvra.localhost.evil/index.html"}), 0);
  EXPECT_GE(run.find({"unfiltered", "https://example.com/"}), 0);
  // Wine 8 keeps the identity but cannot tell it back.
  if (run.find({"app-user-model-id", "unreadable here"}) < 0) {
    EXPECT_GE(run.find({"app-user-model-id", "com.nuvraos.tasks"}), 0) << run.trace();
  }
}

TEST(ProgramWithStandin, AnswersTheBridgesCallsOnlyForItsOwnPageAndKey) {
  const std::string own = std::string(kOrigin) + "/index.html";
  std::string no_key = call("title");
  // The placeholder @KEY@ is five characters long, which is the count replaced. Should the
  // placeholder ever be renamed, `find` yields npos and `replace` throws, so the case stops
  // instead of sending an unchanged message.
  no_key.replace(no_key.find("@KEY@"), 5, "not-the-key");
  const StandinRun run = run_with("calls", {
                                               message_step(own, "title"),
                                               message_step(own, "close"),
                                               message_step("http://nuvra.localhost.evil/", "title"),
                                               message_step("http://nuvra.localhost:81/", "title"),
                                               message_step("https://nuvra.localhost/", "title"),
                                               "message " + own + " " + no_key,
                                               message_step(own, "load"),
                                               "wait 300",
                                               message_step(own, "set-token"),
                                               // The page asks for the save once the set is answered; the
                                               // host's two workers may take calls sent at once in either order.
                                               "wait 500",
                                               message_step(own, "save"),
                                               "wait 1500",
                                               message_step(own, "listen-focus"),
                                               message_step(own, "listen-blur"),
                                               "deactivate",
                                               "activate",
                                               "close",
                                           });
  expect_ended_normally(run);
  // Five answers to call 1: the own page's, then four that carry nothing usable.
  std::vector<nlohmann::json> titles;
  // Answers are told apart by call number: here 1 is title, and further down 2 is close and 6 is
  // save. An answer without an id reads as -1 and is passed over.
  for (const auto& [document, answer] : run.answers()) {
    if (answer.value("id", -1) == 1) titles.push_back(answer);
  }
  // At least one answer is needed before `titles[0]` may be read. The own page asked first, so its
  // answer must hold the title; of those after it, whatever their number, none may have an "ok"
  // member.
  ASSERT_GE(titles.size(), 1u) << run.trace();
  EXPECT_EQ(titles[0].value("ok", ""), "Nuvra OS Tasks") << titles[0].dump();
  for (size_t i = 1; i < titles.size(); ++i) EXPECT_FALSE(titles[i].contains("ok")) << titles[i].dump();
  // The page's own call to close is refused, and the steps after it still run; the program ends
  // through the scenario's last step instead.
  const nlohmann::json* close = run.answer_to(2);
  ASSERT_NE(close, nullptr) << run.trace();
  EXPECT_EQ(close->value("error", ""), "Command close not allowed by ACL");
  const nlohmann::json* saved = run.answer_to(6);
  ASSERT_NE(saved, nullptr) << run.trace();
  // Only the presence of "ok" is tested, since a call that returns nothing may carry null there,
  // and `contains` is true for a null member.
  EXPECT_TRUE(saved->contains("ok")) << saved->dump();

  // The file is read after the program has ended, so this is what a later start would find. A
  // missing token reads as an empty string, which fails the prefix check.
  const nlohmann::json settings = nlohmann::json::parse(read_file(settings_folder() / "settings.json"));
  const std::string token = settings.value("extensionToken", "");
  EXPECT_TRUE(token.starts_with("nuvra-protected:")) << settings.dump();
  EXPECT_EQ(token.find("token-under-test"), std::string::npos);

  // Focus and blur reach the handlers the page registered (1 and 2).
  const auto deliveries = run.all({"call", "ExecuteScript"});
  bool focus = false;
  bool blur = false;
  // Field 3 is the script text, in which the handler numbers stand as a list between commas. The
  // flags gather over the whole list because the two events may arrive in separate scripts; their
  // order is not checked.
  for (const Record& script : deliveries) {
    focus = focus || script.at(3).find(", [1], ") != std::string::npos;
    blur = blur || script.at(3).find(", [2], ") != std::string::npos;
  }
  EXPECT_TRUE(focus && blur) << run.trace();
}

TEST(ProgramWithStandin, KeepsToThePageOrigin) {
  // The refused addresses differ from the page origin in one part at a time: another host, a host
  // that only begins the same, another port. The last navigation stays on the page and differs by
  // its fragment alone, which shows that navigation as such is not blocked.
  const StandinRun run = run_with("origin", {
                                                "navigate https://example.com/",
                                                "navigate http://nuvra.localhost.evil/",
                                                "frame-navigate http://nuvra.localhost:81/",
                                                "new-window http://nuvra.localhost/index.html",
                                                "navigate http://nuvra.localhost/index.html#top",
                                                "close",
                                            });
  expect_ended_normally(run);
  EXPECT_GE(run.find({"navigation", "https://example.com/", "cancelled"}), 0) << run.trace();
  EXPECT_GE(run.find({"navigation", "http://nuvra.localhost.evil/", "cancelled"}), 0);
  EXPECT_GE(run.find({"frame-navigation", "http://nuvra.localhost:81/", "cancelled"}), 0);
  // The address here is the page's own, and the request is still handled by the program: a new
  // window is not granted even for the right origin.
  EXPECT_GE(run.find({"new-window", "http://nuvra.localhost/index.html", "handled"}), 0);
  EXPECT_GE(run.find({"navigation", "http://nuvra.localhost/index.html#top", "started"}), 0);
}

// Loopback access (the Runtime's Local Network Access, kind 14) is allowed to
// the page's own origin alone, never kept in the profile; other kinds are left
// to the Runtime.
TEST(ProgramWithStandin, AllowsLoopbackAccessToItsOwnPageAlone) {
  // Kind 14 is asked by the page and by a foreign host, to see both verdicts. Kinds 13 and 4 are
  // asked by the page itself, so only the kind can be the reason they are treated differently.
  const StandinRun run = run_with("loopback-permission", {
                                                             "permission 14 http://nuvra.localhost/index.html",
                                                             "permission 14 http://nuvra.localhost.evil/",
                                                             "permission 13 http://nuvra.localhost/index.html",
                                                             "permission 4 http://nuvra.localhost/index.html",
                                                             "close",
                                                         });
  expect_ended_normally(run);
  EXPECT_GE(run.find({"call", "add_PermissionRequested"}), 0) << run.trace();
  EXPECT_GE(run.find({"permission", "http://nuvra.localhost/index.html", "allow", "not-saved"}), 0) << run.trace();
  EXPECT_GE(run.find({"permission", "http://nuvra.localhost.evil/", "deny", "not-saved"}), 0);
  const int left_alone = run.find({"permission", "http://nuvra.localhost/index.html", "default", "saved"});
  ASSERT_GE(left_alone, 0) << run.trace();
  // Kinds 13 and 4 leave records with the same leading fields, so one search would find the first
  // twice. Starting one past it, at 41 if the first stood at 40, demands a second record.
  EXPECT_GE(run.find({"permission", "http://nuvra.localhost/index.html", "default", "saved"}, left_alone + 1), 0);
}

// An answer belongs to the document that asked: once another document
// replaced it (a reload after a failed render process, a navigation), the
// answer is dropped, whatever number the new document's bridge gives its calls.
TEST(ProgramWithStandin, DropsAnswersForAReplacedDocument) {
  const std::string own = std::string(kOrigin) + "/index.html";
  // No wait stands between a load and the step that replaces its document, so the answer is still
  // due when the document goes. The waits come afterwards, to give a late answer time to show up
  // in the log.
  const StandinRun run = run_with("replaced-document", {
                                                           message_step(own, "load"),
                                                           "process-failed render",
                                                           "wait 1000",
                                                           message_step(own, "load"),
                                                           "navigate " + own,
                                                           "wait 1000",
                                                           "close",
                                                       });
  expect_ended_normally(run);
  EXPECT_GE(run.find({"call", "Reload"}), 0) << run.trace();
  // Document 1 is the first page, 2 follows the reload and 3 the navigation. Reaching 3 proves
  // that both replacements happened; without that, an empty list of answers would prove little.
  EXPECT_GE(run.find({"document", "3"}), 0) << run.trace();
  EXPECT_TRUE(run.answers().empty()) << run.trace();
}

// The old document's message arrives after the new document's ContentLoading,
// as the Runtime may deliver it, with the same call number as the new
// document's first call. Its answer names the old document, so the new
// document's bridge, which takes only answers naming itself, is not misled.
TEST(ProgramWithStandin, BindsEachAnswerToTheDocumentThatAsked) {
  const std::string own = std::string(kOrigin) + "/index.html";
  std::string late_close = call("close");
  const size_t id = late_close.find("\"id\":");
  ASSERT_NE(id, std::string::npos);
  // Replaces the text from "id": up to, but not including, the next comma, so "id":2, becomes
  // "id":1, and the rest of the message is untouched. The late call now has the same number as the
  // title call of the new document.
  late_close.replace(id, late_close.find(',', id) - id, "\"id\":1");
  // After the navigation document 2 is current, yet `message-of 1` posts in the name of document
  // 1. The title call that follows comes from document 2, so two calls numbered 1 are open to
  // confusion.
  const StandinRun run = run_with("racing-documents", {
                                                          "navigate " + own,
                                                          "message-of 1 " + own + " " + late_close,
                                                          message_step(own, "title"),
                                                          "wait 500",
                                                          "close",
                                                      });
  expect_ended_normally(run);
  std::map<int, std::string> names;
  // Maps a document's number to the name in field 4, the name that answers carry in their
  // "document" member.
  for (const Record& document : run.all({"document"})) names[std::stoi(document.at(1))] = document.at(4);
  ASSERT_EQ(names.size(), 2u) << run.trace();
  // If both documents had the same name, the filter below could not tell their answers apart.
  ASSERT_NE(names[1], names[2]);
  // What each document's bridge takes: the answers that name it.
  std::vector<nlohmann::json> taken_by_new;
  for (const auto& [document, answer] : run.answers()) {
    // `document` is where the answer was delivered, and the member inside the answer says whom it
    // is for. An answer to the late close that lands in document 2 but names document 1 is skipped
    // here, as the bridge would skip it.
    if (answer.value("document", "") == names[document]) {
      EXPECT_EQ(document, 2) << answer.dump();
      taken_by_new.push_back(answer);
    }
  }
  // Had the late call been bound to the new document, two answers numbered 1 would be counted.
  // Exactly one, holding the title, shows that the number alone did not decide.
  ASSERT_EQ(taken_by_new.size(), 1u) << run.trace();
  EXPECT_EQ(taken_by_new[0].value("id", -1), 1);
  EXPECT_EQ(taken_by_new[0].value("ok", ""), "Nuvra OS Tasks") << taken_by_new[0].dump();
}

// Whatever fails while a request of the page origin is answered, the program
// answers it: a request left without a response would be fetched from the
// network, from whatever listens on the loopback's port 80.
TEST(ProgramWithStandin, AnswersEveryRequestOfThePageOriginWhateverFails) {
  const std::string entry = std::string(kOrigin) + "/index.html";
  // The three failures strike at successive stages: reading the address, making the response and
  // setting it. Each is armed just before the request it is meant for, and the query string names
  // that request in the log.
  const StandinRun run = run_with("unanswerable", {
                                                      "fail-next get_Uri",
                                                      "request " + entry + "?unreadable",
                                                      "fail-next CreateWebResourceResponse",
                                                      "request " + entry + "?unmade",
                                                      "fail-next put_Response",
                                                      "request " + entry + "?unset",
                                                      "request " + entry + "?fine",
                                                      "close",
                                                  });
  expect_ended_normally(run);
  EXPECT_LT(run.find({"network"}), 0) << "a request was left to the network\n" << run.trace();
  for (const char* query : {"?unreadable", "?unmade", "?unset"}) {
    SCOPED_TRACE(query);
    const auto answered = run.all({"response", entry + query});
    // Exactly one response per request: an attempt that failed leaves no response record, and the
    // error answer is not given twice.
    ASSERT_EQ(answered.size(), 1u) << run.trace();
    EXPECT_EQ(answered[0].at(2), "500");
    // The error answer has an empty body and a policy that permits no source, so nothing can be
    // loaded or run from it.
    EXPECT_NE(answered[0].at(4).find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    EXPECT_EQ(read_file(fs::u8path(answered[0].at(5))), "");
  }
  // A plain request after the three failures must succeed, which shows that an error answer does
  // not spoil those that follow.
  const auto fine = run.all({"response", entry + "?fine"});
  ASSERT_EQ(fine.size(), 1u) << run.trace();
  EXPECT_EQ(fine[0].at(2), "200");
}

// Not even the error response could be set: the page is closed before the
// request can go out, and the run ends as closing ends it.
TEST(ProgramWithStandin, ClosesThePageWhenARequestCannotBeAnsweredAtAll) {
  const std::string entry = std::string(kOrigin) + "/index.html";
  // Two failures are armed for one request: the first defeats the normal answer, the second the
  // error answer that replaces it. There is no close step, so the program has to end of its own
  // accord.
  const StandinRun run = run_with("unanswered", {
                                                    message_step(entry, "load"),
                                                    "wait 300",
                                                    message_step(entry, "set-pinned"),
                                                    "wait 300",
                                                    "fail-next put_Response",
                                                    "fail-next put_Response",
                                                    "request " + entry + "?lost",
                                                });
  expect_ended_normally(run);
  EXPECT_LT(run.find({"network"}), 0) << "a request was left to the network\n" << run.trace();
  const int closed = run.find({"call", "Close"});
  const int refused = run.find({"refused", entry + "?lost"});
  ASSERT_GE(refused, 0) << run.trace();
  EXPECT_LT(closed, refused);
  EXPECT_NE(run.program.errors.find("cannot answer a request of the page"), std::string::npos) << run.program.errors;
  const nlohmann::json settings = nlohmann::json::parse(read_file(settings_folder() / "settings.json"));
  // The default is false, so a settings file without the member fails as well. The pin was set
  // before the failure, and finding it on disk shows that this way of ending still writes the
  // settings.
  EXPECT_EQ(settings.value("pinned", false), true) << settings.dump();
}

TEST(ProgramWithStandin, EndsLikeACloseWhenTheBrowserProcessExits) {
  const std::string own = std::string(kOrigin) + "/index.html";
  // The scenario has no close step: the exit of the browser process alone must bring the program
  // to a normal end.
  const StandinRun run = run_with("browser-exit", {
                                                      message_step(own, "load"),
                                                      "wait 300",
                                                      message_step(own, "set-pinned"),
                                                      "wait 300",
                                                      "process-failed browser",
                                                  });
  expect_ended_normally(run);
  const nlohmann::json settings = nlohmann::json::parse(read_file(settings_folder() / "settings.json"));
  EXPECT_EQ(settings.value("pinned", false), true) << settings.dump();
}

TEST(ProgramWithStandin, WritesTheSettingsWhenTheSessionEnds) {
  const std::string own = std::string(kOrigin) + "/index.html";
  const StandinRun run = run_with("session-end", {
                                                     message_step(own, "load"),
                                                     "wait 300",
                                                     message_step(own, "set-pinned"),
                                                     "wait 300",
                                                     "end-session",
                                                 });
  // Only the end of the run and its exit code are required here, without the further conditions of
  // `expect_ended_normally`.
  EXPECT_TRUE(run.program.ended);
  EXPECT_EQ(run.program.exit_code, 0u);
  EXPECT_GE(run.find({"query-end-session", "yes"}), 0) << run.trace();
  const nlohmann::json settings = nlohmann::json::parse(read_file(settings_folder() / "settings.json"));
  EXPECT_EQ(settings.value("pinned", false), true) << settings.dump();
}

TEST(ProgramWithStandin, TellsTheViewWhereTheWindowIsAndWhetherItShows) {
  const StandinRun run = run_with("window", {"move", "minimize", "restore", "close"});
  expect_ended_normally(run);
  const int moved = run.find({"step", "move"});
  // The search starts at the move step, so a notification sent during start-up does not count as
  // the answer to the move.
  EXPECT_GE(run.find({"call", "NotifyParentWindowPositionChanged"}, moved), 0) << run.trace();
  // The searches are chained: hiding is looked for from the minimize step on, and showing from the
  // hiding on. A call that made the view visible at start-up therefore cannot stand in for the one
  // after restore.
  const int hidden = run.find({"call", "put_IsVisible", "0"}, run.find({"step", "minimize"}));
  ASSERT_GE(hidden, 0) << run.trace();
  EXPECT_GE(run.find({"call", "put_IsVisible", "1"}, hidden), 0) << run.trace();
}

// A failure of the web view at start-up ends the run: exit code 101, the
// reason on the error stream and in a message box.
TEST(ProgramWithStandin, EndsWith101WhenTheWebViewFailsAtStart) {
  // Each method gets a run and a folder of its own, named after it, such as fail-Navigate. The
  // checks inside are EXPECTs, so one failing method does not keep the remaining ones from being
  // tried.
  for (const char* method :
       {"CreateCoreWebView2EnvironmentWithOptions", "CreateCoreWebView2Controller",
        "AddScriptToExecuteOnDocumentCreated", "CreateWebResourceResponse", "AddWebResourceRequestedFilter",
        "add_WebResourceRequested", "add_NavigationStarting", "add_FrameNavigationStarting", "add_WebMessageReceived",
        "add_ProcessFailed", "Navigate"}) {
    SCOPED_TRACE(method);
    const StandinRun run = run_with(std::string("fail-") + method, {std::string("fail ") + method, "close"});
    EXPECT_TRUE(run.program.ended) << run.trace();
    EXPECT_EQ(run.program.exit_code, 101u) << run.trace();
    EXPECT_NE(run.program.errors.find("failed to run application: "), std::string::npos) << run.program.errors;
    EXPECT_TRUE(run.program.showed_box) << run.trace();
    EXPECT_EQ(run.program.box_title, L"Nuvra OS Tasks");
    // Holds for a failing Navigate too, the last call in the list: no document may appear before
    // the error is reported.
    EXPECT_LT(run.find({"document", "1"}), 0) << "a page was shown\n" << run.trace();
  }
}

TEST(ProgramWithStandin, AsksForAReinstallWhenTheLoaderIsMissing) {
  const StandinRun run = run_with("no-loader", {}, false);
  EXPECT_TRUE(run.program.ended);
  EXPECT_EQ(run.program.exit_code, 101u);
  EXPECT_NE(run.program.errors.find("failed to run application: cannot load WebView2Loader.dll"), std::string::npos)
      << run.program.errors;
  // The box must have been shown before its text is worth examining. The text is wide, so it is
  // converted to UTF-8 for the failure message.
  ASSERT_TRUE(run.program.showed_box);
  EXPECT_NE(run.program.box_text.find(L"Install Nuvra OS Tasks again"), std::wstring::npos)
      << to_utf8(run.program.box_text);
}

}  // namespace
}  // namespace nuvra::win32
