// A stand-in for WebView2Loader.dll, for running the real program where no
// WebView2 Runtime exists. It plays the web view from a scenario file and
// writes every call the program makes, in order, to a log for the test.
//
// Built on the C form of the SDK's interfaces: each interface is a table of
// function pointers, filled first with one shared method answering E_NOTIMPL,
// then with the few methods the program needs. Objects live for the whole run
// (a test process), so their reference counts are fixed.
//
// Environment: NUVRA_STANDIN_SCENARIO (the scenario, UTF-8, one step a line)
// and NUVRA_STANDIN_LOG (the log, UTF-8, one tab-separated record a line;
// each answered request's body is written beside it as <log>.<n>.body).
// See README.md for the scenario's steps and the log's records.
#define CINTERFACE
#define COBJMACROS
#include <windows.h>

#include <WebView2.h>
#include <shobjidl.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"
#include "webview2-standin/log_field.h"

namespace {

// ---- the log ------------------------------------------------------------

std::string field(std::string_view text) { return nuvra::standin::log_field(text); }
std::string field(std::wstring_view text) { return field(nuvra::to_utf8(text)); }
// A null pointer is logged as an empty field.
std::string field(const wchar_t* text) { return field(std::wstring_view(text ? text : L"")); }
std::string field(const char* text) { return field(std::string_view(text)); }
// Numbers need an exact match among these overloads: an unsigned 64-bit value such as
// GetTickCount64() would be ambiguous between long long and int, so callers cast it first.
std::string field(long long number) { return std::to_string(number); }
std::string field(int number) { return std::to_string(number); }

// HRESULT is signed, so it is cast to the type %lx expects. E_FAIL comes out as "0x80004005": ten
// characters and a terminator, within the 16.
std::string hex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(result));
  return text;
}

// An unset variable gives an empty string. The buffer holds 520 units with the terminator, so a
// value may have at most 519.
std::wstring environment_text(const wchar_t* name) {
  wchar_t value[MAX_PATH * 2] = {};
  return GetEnvironmentVariableW(name, value, MAX_PATH * 2) ? value : L"";
}

std::wstring log_path() { return environment_text(L"NUVRA_STANDIN_LOG"); }

// Joins the kind and the fields with tabs: record("call", "put_Bounds", 800, 600) writes "call",
// "put_Bounds", "800" and "600" as one line. Each argument type must have a field() overload.
template <class... Fields>
void record(const char* kind, const Fields&... fields) {
  // A static in a template exists once per instantiation, so each combination of argument types
  // (string literals of different lengths included) holds its own handle to the same log. Append
  // mode and the flush after each record keep the lines in call order across these handles.
  static FILE* file = _wfopen(log_path().c_str(), L"ab");
  // The open is tried once per instantiation; if it fails, those records are dropped and the
  // program runs on.
  if (!file) return;
  // The line is built whole and written in one piece, so records from different handles cannot
  // interleave within a line.
  std::string line = kind;
  ((line += "\t" + field(fields)), ...);
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), file);
  std::fflush(file);
}

// ---- the scenario -------------------------------------------------------

struct Scenario {
  // Filled from the "fail NAME" lines while loading, so these apply from the first call, wherever
  // the line stands in the file.
  std::set<std::string> failing;            // methods that fail
  // A multiset, so that naming a method twice makes two of its calls fail.
  std::multiset<std::string> failing_once;  // methods whose next call fails
  // Consumed from the front by run_steps; an "await" that is not yet met stays at the front.
  std::deque<std::string> steps;
};

// "\uXXXX" in a step stands for one UTF-16 unit, so that a step can carry
// text UTF-8 cannot (a lone surrogate).
std::wstring unescaped(std::string_view text) {
  std::wstring result;
  size_t done = 0;
  // An escape takes six characters, so one cut short at the end of the text is left as literal
  // text. std::stoul throws if the four characters after the "u" do not begin with a number.
  for (size_t at = text.find("\\u"); at != std::string_view::npos && at + 6 <= text.size();
       at = text.find("\\u", done)) {
    // The pieces between escapes are converted separately. They are cut at a backslash, which is
    // ASCII, so a multi-byte UTF-8 sequence is not split.
    result += nuvra::to_wide(text.substr(done, at - done));
    result += static_cast<wchar_t>(std::stoul(std::string(text.substr(at + 2, 4)), nullptr, 16));
    done = at + 6;
  }
  return result + nuvra::to_wide(text.substr(done));
}

// A file that cannot be opened gives an empty scenario: nothing fails and there are no steps.
Scenario read_scenario() {
  Scenario scenario;
  std::ifstream file(std::filesystem::path(environment_text(L"NUVRA_STANDIN_SCENARIO")));
  std::string line;
  while (std::getline(file, line)) {
    // A carriage return left at the end would become part of a method name or an argument and stop
    // it from matching.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    // The space matters: "fail-next NAME" does not match here and stays a step, taking effect when
    // its turn comes.
    if (line.starts_with("fail "))
      scenario.failing.insert(line.substr(5));
    else
      scenario.steps.push_back(line);
  }
  return scenario;
}

// Loaded at the first use and kept, so the environment variable must be set before then. The steps
// and the one-time failures are changed in place through this reference.
Scenario& scenario() {
  static Scenario loaded = read_scenario();
  return loaded;
}

// Asking has a side effect: a one-time failure is used up by the call that sees it. Each simulated
// method should therefore ask once per call.
bool fails(const char* method) {
  // Lasting failures are checked first, so they do not use up a one-time entry; they also leave no
  // "failed" record.
  if (scenario().failing.contains(method)) return true;
  const auto once = scenario().failing_once.find(method);
  if (once == scenario().failing_once.end()) return false;
  // Erasing by iterator removes one entry. Erasing by name would remove every pending failure of
  // this method.
  scenario().failing_once.erase(once);
  record("failed", method);
  return true;
}

// ---- shared methods and tables -------------------------------------------

using Slot = void (*)();
// Both totals grow in prepare() and are logged when the environment is created. The method count
// includes the three IUnknown slots of each table.
int interface_count = 0;
int method_count = 0;

// Sits in slots of many signatures but reads no arguments. This relies on the caller cleaning up
// the stack, as in the Windows x64 convention. The record does not tell which method was called.
HRESULT STDMETHODCALLTYPE not_implemented() {
  record("E_NOTIMPL");
  return E_NOTIMPL;
}

// Serves as both AddRef and Release. The count does not reach zero and nothing is freed, so one
// static object can be handed out again and again.
ULONG STDMETHODCALLTYPE held() { return 1; }

// Answers IUnknown and the listed interfaces with the same pointer, so all of them must be
// prefixes of the one table behind `self`. An interface version left out of the list gets
// E_NOINTERFACE even if the table has its methods.
template <const IID&... kIids>
HRESULT STDMETHODCALLTYPE query(void* self, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || (IsEqualIID(iid, kIids) || ...)) {
    *object = self;
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// Fills `table` with the shared methods: `query` for QueryInterface, fixed
// counts for AddRef and Release, E_NOTIMPL for the rest.
template <class Table>
void prepare(Table& table, HRESULT(STDMETHODCALLTYPE* query_method)(void*, REFIID, void**)) {
  // The table is treated as an array of function pointers, which works because an interface's C
  // table holds nothing else.
  auto* slots = reinterpret_cast<Slot*>(&table);
  const size_t count = sizeof(Table) / sizeof(Slot);
  // Overwrites every slot, so a table must be prepared before its own methods are assigned. Of
  // five slots, 0 ends as the query, 1 and 2 as the fixed counts, 3 and 4 as E_NOTIMPL.
  for (size_t i = 0; i < count; ++i) slots[i] = reinterpret_cast<Slot>(&not_implemented);
  slots[0] = reinterpret_cast<Slot>(query_method);
  slots[1] = slots[2] = reinterpret_cast<Slot>(&held);
  ++interface_count;
  method_count += static_cast<int>(count);
}

// For strings handed to the program, which owns them and frees them with CoTaskMemFree. copy()
// writes no terminator, so one is added: "ab" takes three units.
LPWSTR task_memory_copy(std::wstring_view text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  return copy;
}

// ---- the UI thread's queue -------------------------------------------------

// Work done later on the UI thread, as the web view calls its handlers.
constexpr UINT kRunLater = WM_APP + 7;
// Shared by "wait" and "await". One id is enough, since run_steps returns as soon as it has set
// the timer.
constexpr UINT_PTR kStepTimer = 1;
// Made by the first call of later(). The timers of run_steps hang on it, so the steps must not
// start before something has been queued.
HWND queue_window = nullptr;

void run_steps();

// Runs on the thread that made the window, whenever that thread's message loop dispatches. Without
// a running loop no completion, navigation or step happens.
LRESULT CALLBACK queue_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kRunLater) {
    // The message carries ownership of the function object allocated in later(); it is deleted
    // here after its one run.
    auto* work = reinterpret_cast<std::function<void()>*>(l);
    (*work)();
    delete work;
    return 0;
  }
  if (message == WM_TIMER && w == kStepTimer) {
    // A Windows timer repeats until it is killed. It is killed before the steps run because they
    // may set the same timer again, and killing it afterwards would cancel that new wait.
    KillTimer(window, kStepTimer);
    run_steps();
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

// Posts the work instead of running it, so a completion handler is called after the method that
// took it has returned. Items run in the order they were posted.
void later(std::function<void()> work) {
  // The window belongs to the thread that first gets here, and all later work runs on that thread.
  // HWND_MESSAGE makes it a message-only window, unseen by the user.
  if (!queue_window) {
    WNDCLASSW queue_class{};
    queue_class.lpfnWndProc = &queue_procedure;
    queue_class.hInstance = GetModuleHandleW(nullptr);
    queue_class.lpszClassName = L"webview2-standin-queue";
    RegisterClassW(&queue_class);
    queue_window =
        CreateWindowExW(0, queue_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }
  PostMessageW(queue_window, kRunLater, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(work))));
}

// ---- the web view's state ------------------------------------------------

ICoreWebView2EnvironmentVtbl environment_table;
// Each object is just a pointer to its table. The tables are empty until prepare_all() has filled
// them, so no object may be handed out before that.
ICoreWebView2Environment environment{&environment_table};
ICoreWebView2ControllerVtbl controller_table;
ICoreWebView2Controller controller{&controller_table};
// One table for the view as ICoreWebView2 and as ICoreWebView2_11, which
// extends it.
ICoreWebView2_11Vtbl view_table;
ICoreWebView2_11 view{&view_table};
// The cast holds because the table of ICoreWebView2_11 begins with the methods of ICoreWebView2 in
// the same order.
ICoreWebView2* const view_as_first = reinterpret_cast<ICoreWebView2*>(&view);
ICoreWebView2Settings3Vtbl settings_table;
ICoreWebView2Settings3 settings{&settings_table};

// The window passed when the controller was created; the window steps (activate, move, close and
// others) act on it.
HWND parent = nullptr;
// The address of the last navigation that was not cancelled. Reload navigates to it again.
std::wstring source = L"about:blank";
// The number of the current document, 0 before the first. It indexes `document_names`, whose empty
// first entry stands for 0; navigate() must grow both together.
int document = 0;
// The name each document's bridge gives itself, by document number (from 1).
std::vector<std::wstring> document_names{L""};
// Set by Close. It changes how an unanswered request is logged, but does not stop the steps.
bool closed = false;
// Counts the calls, while `scripts_ready` counts the successful completions. A document logged
// with 1 ready of 2 added began before the second script was in force.
int scripts_added = 0;
int scripts_ready = 0;
// Taken from the first added script that contains one, then put in place of "@KEY@" in the
// messages.
std::wstring key;
std::vector<std::wstring> filters;
// Set after the first queued navigation has run, so the scenario is started once.
bool navigated = false;
int bodies = 0;

// The handlers of one event in order of registration. Whatever raises the event walks `list` and
// invokes each in turn.
template <class Handler>
struct Handlers {
  std::vector<Handler*> list;
  HRESULT add(const char* method, Handler* handler, EventRegistrationToken* token) {
    record("call", method);
    if (fails(method)) return E_FAIL;
    if (!handler || !token) return E_POINTER;
    // The pointer is kept for the rest of the run, so a reference is taken; otherwise the
    // program's own Release could free the handler.
    handler->lpVtbl->AddRef(handler);
    list.push_back(handler);
    // The token is the position counted from 1. It stays unique because entries are not removed.
    token->value = static_cast<INT64>(list.size());
    return S_OK;
  }
};

Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading;
Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
Handlers<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting;
Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_received;
Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed;
Handlers<ICoreWebView2ContextMenuRequestedEventHandler> context_menu_requested;
Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_requested;

// ---- event arguments ---------------------------------------------------------

struct Response {
  // Must stay the first member: put_Response casts the interface pointer back to Response, which
  // needs both to have the same address.
  ICoreWebView2WebResourceResponse iface;
  int status;
  std::wstring reason;
  std::wstring headers;
  // Null for an empty body; otherwise the response holds its own reference to the stream.
  IStream* content;
};
ICoreWebView2WebResourceResponseVtbl response_table;

ICoreWebView2WebResourceRequestVtbl request_table;
// Each kind of event has one static argument object, and the variables beside it hold the current
// event's values. They are set just before the handlers run and overwritten by the next event, so
// a handler should read them during its call.
ICoreWebView2WebResourceRequest request{&request_table};
std::wstring request_uri;
ICoreWebView2WebResourceRequestedEventArgsVtbl requested_table;
ICoreWebView2WebResourceRequestedEventArgs requested{&requested_table};
// Cleared before each request. Still null after the handlers have run means that nobody answered.
Response* given_response = nullptr;

ICoreWebView2NavigationStartingEventArgsVtbl navigation_table;
// Shared by navigations of the top frame and of other frames; both set the address and reset the
// cancel flag first.
ICoreWebView2NavigationStartingEventArgs navigation{&navigation_table};
std::wstring navigation_uri;
BOOL navigation_cancelled = FALSE;

ICoreWebView2NewWindowRequestedEventArgsVtbl new_window_table;
ICoreWebView2NewWindowRequestedEventArgs new_window{&new_window_table};
std::wstring new_window_uri;
BOOL new_window_handled = FALSE;

ICoreWebView2WebMessageReceivedEventArgsVtbl message_table;
ICoreWebView2WebMessageReceivedEventArgs message{&message_table};
std::wstring message_source;
std::wstring message_text;

ICoreWebView2ProcessFailedEventArgsVtbl failure_table;
ICoreWebView2ProcessFailedEventArgs failure{&failure_table};
COREWEBVIEW2_PROCESS_FAILED_KIND failure_kind{};

ICoreWebView2ContentLoadingEventArgsVtbl loading_table;
ICoreWebView2ContentLoadingEventArgs loading{&loading_table};

// One table for the arguments as ...EventArgs and as ...EventArgs3, which extends it.
ICoreWebView2PermissionRequestedEventArgs3Vtbl permission_table;
ICoreWebView2PermissionRequestedEventArgs3 permission{&permission_table};
int permission_kind = 0;
std::wstring permission_uri;
COREWEBVIEW2_PERMISSION_STATE permission_state{};
// Starts as TRUE for each request, so a handler that does not call put_SavesInProfile is logged as
// "saved".
BOOL permission_saved = TRUE;

// ---- what the web view does ------------------------------------------------

bool filtered(std::wstring_view uri) {
  // With the filter "abc*" both "abc" and "abcd" are admitted; with "abc" only "abc" itself is.
  // Without filters nothing is admitted.
  for (const std::wstring& filter : filters) {
    const std::wstring_view prefix = std::wstring_view(filter).substr(0, filter.find(L'*'));
    if (filter.ends_with(L'*') ? uri.starts_with(prefix) : uri == filter) return true;
  }
  return false;
}

std::string body_of(IStream* content) {
  std::string body;
  if (!content) return body;
  LARGE_INTEGER start{};
  // The program may leave the stream positioned behind what it wrote, so reading starts again from
  // the beginning.
  IStream_Seek(content, start, STREAM_SEEK_SET, nullptr);
  char chunk[65536];
  // The end of the stream may come back as S_FALSE, which SUCCEEDED accepts, so the loop also
  // needs the byte count to stop.
  ULONG read = 0;
  while (SUCCEEDED(IStream_Read(content, chunk, sizeof chunk, &read)) && read > 0) body.append(chunk, read);
  return body;
}

// A request the page makes: answered by the program's handler when a filter
// admits it. Without a response the Runtime fetches it from the network,
// unless the view was closed meanwhile.
void serve(const std::wstring& uri) {
  if (!filtered(uri)) {
    record("unfiltered", uri);
    return;
  }
  request_uri = uri;
  // Without this an unanswered request would be logged with the previous request's response.
  given_response = nullptr;
  // If several handlers give a response, the last one counts.
  for (auto* handler : resource_requested.list) handler->lpVtbl->Invoke(handler, view_as_first, &requested);
  if (!given_response) {
    // `closed` is read after the handlers have run, so a Close made by one of them counts too.
    record(closed ? "refused" : "network", uri);
    return;
  }
  // The number goes up only for answered requests: the first body is <log>.1.body.
  const std::wstring body_path = log_path() + L"." + std::to_wstring(++bodies) + L".body";
  const std::string body = body_of(given_response->content);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the record that names it is written. Binary mode keeps the bytes as they are.
  std::ofstream(std::filesystem::path(body_path), std::ios::binary)
      .write(body.data(), static_cast<std::streamsize>(body.size()));
  record("response", uri, given_response->status, given_response->reason, given_response->headers, body_path);
}

// A navigation of the top frame: asked of the handlers, then, unless
// cancelled, a new document that the start-up scripts completed by now run in.
void navigate(const std::wstring& uri) {
  navigation_uri = uri;
  navigation_cancelled = FALSE;
  // The handlers run before the outcome is logged, so the calls they make appear in the log ahead
  // of the "navigation" record.
  for (auto* handler : navigation_starting.list) handler->lpVtbl->Invoke(handler, view_as_first, &navigation);
  record("navigation", uri, navigation_cancelled ? "cancelled" : "started");
  // A cancelled navigation leaves the address, the document number and the names as they were, and
  // makes no request.
  if (navigation_cancelled) return;
  // Set before the content-loading handlers run, so get_Source already answers the new address
  // there. On Reload `uri` refers to `source` itself, and the assignment changes nothing.
  source = uri;
  ++document;
  // Document 2 begun at tick 51234 is named "2d51234". The number keeps names apart within a run,
  // the tick count helps to do so between runs.
  document_names.push_back(std::to_wstring(document) + L"d" + std::to_wstring(GetTickCount64()));
  record("document", document, scripts_ready, scripts_added, document_names.back());
  for (auto* handler : content_loading.list) handler->lpVtbl->Invoke(handler, view_as_first, &loading);
  serve(uri);
}

void post_message(const std::wstring& from, const std::wstring& text) {
  message_source = from;
  message_text = text;
  // Logs the document that is current now, which for "message-of" may differ from the one that
  // posts.
  record("message", from, document);
  for (auto* handler : message_received.list) handler->lpVtbl->Invoke(handler, view_as_first, &message);
}

void fail_process(std::string_view kind) {
  // Any word other than "browser" and "render" means an unresponsive renderer.
  failure_kind = kind == "browser"  ? COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                 : kind == "render" ? COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
                                    : COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
  record("process-failed", kind);
  for (auto* handler : process_failed.list) handler->lpVtbl->Invoke(handler, view_as_first, &failure);
}

// Unlike navigate(), this makes no new document, leaves `source` alone and requests nothing.
void frame_navigate(const std::wstring& uri) {
  navigation_uri = uri;
  navigation_cancelled = FALSE;
  for (auto* handler : frame_navigation_starting.list) handler->lpVtbl->Invoke(handler, view_as_first, &navigation);
  record("frame-navigation", uri, navigation_cancelled ? "cancelled" : "started");
}

void open_window(const std::wstring& uri) {
  new_window_uri = uri;
  new_window_handled = FALSE;
  for (auto* handler : new_window_requested.list) handler->lpVtbl->Invoke(handler, view_as_first, &new_window);
  record("new-window", uri, new_window_handled ? "handled" : "opened");
}

void ask_permission(const std::string& kind, const std::wstring& uri) {
  // The step gives the kind as a decimal number, passed on to the handler as the enum value;
  // std::stoi throws if it is no number.
  permission_kind = std::stoi(kind);
  permission_uri = uri;
  permission_state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  permission_saved = TRUE;
  // Valid because the table of the third version begins with the methods of the first.
  auto* args = reinterpret_cast<ICoreWebView2PermissionRequestedEventArgs*>(&permission);
  for (auto* handler : permission_requested.list) handler->lpVtbl->Invoke(handler, view_as_first, args);
  // In the order of the SDK's enum: default is 0, allow is 1 and deny is 2.
  const char* states[] = {"default", "allow", "deny"};
  record("permission", uri, states[permission_state], permission_saved ? "saved" : "not-saved");
}

std::wstring replaced(std::wstring text, std::wstring_view mark, const std::wstring& value) {
  // The search goes on behind the inserted value, so a value that itself contains the mark cannot
  // cause an endless loop.
  for (size_t at = text.find(mark); at != std::wstring::npos; at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
  return text;
}

// A message of document `from` (a number): its bridge's key and name put in.
std::wstring as_posted_by(size_t from, const std::wstring& text) {
  // at() throws for a document that does not exist yet, so a step must not name a number above the
  // current one.
  return replaced(replaced(text, L"@KEY@", key), L"@DOC@", document_names.at(from));
}

// How many lines of the file named by the environment variable `name` start
// with `prefix`.
int lines_starting(const wchar_t* name, const std::string& prefix) {
  // Opened and counted anew on each poll, because the other log grows meanwhile. A file that does
  // not exist yet counts as 0 lines.
  std::ifstream file(std::filesystem::path(environment_text(name)), std::ios::binary);
  int count = 0;
  std::string line;
  while (std::getline(file, line)) count += line.starts_with(prefix) ? 1 : 0;
  return count;
}

// Runs the scenario's steps up to the next wait.
void run_steps() {
  // Runs steps back to back on the UI thread and returns at a wait, so that the message loop can
  // go on; the timer calls it again for the rest.
  while (!scenario().steps.empty()) {
    // A copy, because the entry is removed from the queue before the step is carried out.
    const std::string step = scenario().steps.front();
    std::istringstream words(step);
    std::string verb, argument;
    // "message A b c" splits into the verb "message", the argument "A" and the rest "b c".
    words >> verb >> argument;
    std::string rest;
    std::getline(words, rest);
    // Only the one separating space is dropped; further spaces belong to the text.
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    if (verb == "await") {
      // "await N KIND METHOD": until the toast stand-in's log holds N such
      // records; the window goes on meanwhile.
      std::istringstream what(rest);
      std::string kind, method;
      what >> kind >> method;
      // An unmet await is left in the queue and looked at again in 50 ms; it is logged once, when
      // it is met. The comparison is by prefix, so longer method names that begin the same count
      // too.
      if (lines_starting(L"NUVRA_TOAST_STANDIN_LOG", kind + "\t" + method) < std::stoi(argument)) {
        SetTimer(queue_window, kStepTimer, 50, nullptr);
        return;
      }
    }
    scenario().steps.pop_front();
    record("step", step, static_cast<long long>(GetTickCount64()));
    if (verb == "await") continue;
    if (verb == "wait") {
      // The argument is in milliseconds. The step has already been removed, so the timer continues
      // with the one after it.
      SetTimer(queue_window, kStepTimer, std::stoul(argument), nullptr);
      return;
    }
    // Steps that use SendMessageW finish before the next one starts. "close" is posted, so the
    // steps up to the next wait still run before the window sees it.
    if (verb == "request")
      serve(unescaped(argument));
    else if (verb == "message")
      post_message(unescaped(argument), as_posted_by(document, unescaped(rest)));
    else if (verb == "message-of") {
      // "message-of N SOURCE TEXT": document N posts, whichever is current now.
      std::istringstream more(rest);
      std::string from;
      more >> from;
      // `rest` now begins with the space after the source, which substr(1) drops. "message-of 1 S
      // hello" gives document 1, source "S" and text "hello".
      std::getline(more, rest);
      post_message(unescaped(from), as_posted_by(std::stoul(argument), unescaped(rest.substr(1))));
    } else if (verb == "fail-next")
      scenario().failing_once.insert(argument);
    else if (verb == "navigate")
      navigate(unescaped(argument));
    else if (verb == "frame-navigate")
      frame_navigate(unescaped(argument));
    else if (verb == "new-window")
      open_window(unescaped(argument));
    else if (verb == "permission")
      ask_permission(argument, unescaped(rest));
    else if (verb == "process-failed")
      fail_process(argument);
    else if (verb == "activate")
      SendMessageW(parent, WM_ACTIVATE, WA_ACTIVE, 0);
    else if (verb == "deactivate")
      SendMessageW(parent, WM_ACTIVATE, WA_INACTIVE, 0);
    else if (verb == "move")
      SetWindowPos(parent, nullptr, 40, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    else if (verb == "minimize")
      ShowWindow(parent, SW_MINIMIZE);
    else if (verb == "restore")
      ShowWindow(parent, SW_RESTORE);
    else if (verb == "close")
      PostMessageW(parent, WM_CLOSE, 0, 0);
    else if (verb == "end-session") {
      // The answer is logged but not obeyed: WM_ENDSESSION follows with TRUE even after a "no".
      const LRESULT may_end = SendMessageW(parent, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP);
      record("query-end-session", may_end ? "yes" : "no");
      SendMessageW(parent, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
      // Windows ends the process once WM_ENDSESSION is answered.
      record("process-ended-by-system");
      // Ends the process at once, without destructors or exit handlers. The log loses nothing, as
      // each record is flushed when written.
      TerminateProcess(GetCurrentProcess(), 0);
    } else
      record("unknown-step", step);
  }
  record("scenario-done");
}

// The bridge script names the per-run key just before its transport, which
// starts "(receive) =>"; messages of the scenario name it "@KEY@".
void take_key(std::wstring_view script) {
  // In a script containing "abc", (receive) => the match begins at the quote that closes abc; the
  // search back from there finds the opening quote, and the key is what lies between. Without a
  // match the key stays as it was, and the next script is tried.
  const size_t transport = script.find(L"\", (receive) =>");
  const size_t opening = transport == std::wstring_view::npos ? transport : script.rfind(L'"', transport - 1);
  if (opening != std::wstring_view::npos) key = script.substr(opening + 1, transport - opening - 1);
}

// ---- the tables' behaviour ---------------------------------------------------

void prepare_environment() {
  prepare(environment_table, &query<IID_ICoreWebView2Environment>);
  environment_table.CreateCoreWebView2Controller =
      [](ICoreWebView2Environment*, HWND window,
         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) -> HRESULT {
    record("call", "CreateCoreWebView2Controller");
    // Kept even if the creation is going to fail, since the failure shows only on completion.
    parent = window;
    // The handler is called after this method has returned, so it needs a reference of its own
    // until then.
    done->lpVtbl->AddRef(done);
    later([done] {
      // Decided when the completion runs, not at the call: the method itself returns S_OK and the
      // handler receives the failure, with a null controller.
      const HRESULT outcome = fails("CreateCoreWebView2Controller") ? E_FAIL : S_OK;
      record("complete", "CreateCoreWebView2Controller", hex(outcome));
      done->lpVtbl->Invoke(done, outcome, SUCCEEDED(outcome) ? &controller : nullptr);
    });
    return S_OK;
  };
  environment_table.CreateWebResourceResponse = [](ICoreWebView2Environment*, IStream* content, int status,
                                                   LPCWSTR reason, LPCWSTR headers,
                                                   ICoreWebView2WebResourceResponse** made) -> HRESULT {
    if (!made) return E_POINTER;
    if (fails("CreateWebResourceResponse")) return E_FAIL;
    // serve() reads the stream after the handler has returned, when the program may already have
    // released it.
    if (content) IStream_AddRef(content);
    *made = &(new Response{{&response_table}, status, reason ? reason : L"", headers ? headers : L"", content})->iface;
    return S_OK;
  };
  // No methods of its own: serve() reads the Response fields directly, and the program's calls to
  // its getters answer E_NOTIMPL.
  prepare(response_table, &query<IID_ICoreWebView2WebResourceResponse>);
}

void prepare_controller() {
  prepare(controller_table, &query<IID_ICoreWebView2Controller>);
  controller_table.get_CoreWebView2 = [](ICoreWebView2Controller*, ICoreWebView2** made) -> HRESULT {
    *made = view_as_first;
    return S_OK;
  };
  controller_table.put_Bounds = [](ICoreWebView2Controller*, RECT bounds) -> HRESULT {
    // Logs the size, not the position: left 10, top 20, right 810, bottom 620 gives 800 and 600.
    record("call", "put_Bounds", static_cast<int>(bounds.right - bounds.left),
           static_cast<int>(bounds.bottom - bounds.top));
    return S_OK;
  };
  controller_table.put_IsVisible = [](ICoreWebView2Controller*, BOOL visible) -> HRESULT {
    // Any non-zero BOOL is logged as 1, so the records compare exactly.
    record("call", "put_IsVisible", visible ? 1 : 0);
    return S_OK;
  };
  controller_table.MoveFocus = [](ICoreWebView2Controller*, COREWEBVIEW2_MOVE_FOCUS_REASON) -> HRESULT {
    record("call", "MoveFocus");
    return S_OK;
  };
  controller_table.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller*) -> HRESULT {
    record("call", "NotifyParentWindowPositionChanged");
    return S_OK;
  };
  controller_table.Close = [](ICoreWebView2Controller*) -> HRESULT {
    record("call", "Close");
    closed = true;
    return S_OK;
  };
}

void prepare_view() {
  // The view can be asked for its first version or for ICoreWebView2_11; the versions between get
  // E_NOINTERFACE.
  prepare(view_table, &query<IID_ICoreWebView2, IID_ICoreWebView2_11>);
  view_table.get_Settings = [](ICoreWebView2_11*, ICoreWebView2Settings** made) -> HRESULT {
    *made = reinterpret_cast<ICoreWebView2Settings*>(&settings);
    return S_OK;
  };
  view_table.get_Source = [](ICoreWebView2_11*, LPWSTR* uri) -> HRESULT {
    *uri = task_memory_copy(source);
    return S_OK;
  };
  // The resource context is ignored, so a filter applies to requests of every kind.
  view_table.AddWebResourceRequestedFilter = [](ICoreWebView2_11*, LPCWSTR uri,
                                                COREWEBVIEW2_WEB_RESOURCE_CONTEXT) -> HRESULT {
    record("call", "AddWebResourceRequestedFilter", uri);
    if (fails("AddWebResourceRequestedFilter")) return E_FAIL;
    filters.emplace_back(uri);
    return S_OK;
  };
  view_table.add_WebResourceRequested = [](ICoreWebView2_11*, ICoreWebView2WebResourceRequestedEventHandler* handler,
                                           EventRegistrationToken* token) -> HRESULT {
    return resource_requested.add("add_WebResourceRequested", handler, token);
  };
  view_table.add_ContentLoading = [](ICoreWebView2_11*, ICoreWebView2ContentLoadingEventHandler* handler,
                                     EventRegistrationToken* token) -> HRESULT {
    return content_loading.add("add_ContentLoading", handler, token);
  };
  view_table.add_NavigationStarting = [](ICoreWebView2_11*, ICoreWebView2NavigationStartingEventHandler* handler,
                                         EventRegistrationToken* token) -> HRESULT {
    return navigation_starting.add("add_NavigationStarting", handler, token);
  };
  view_table.add_FrameNavigationStarting = [](ICoreWebView2_11*, ICoreWebView2NavigationStartingEventHandler* handler,
                                              EventRegistrationToken* token) -> HRESULT {
    return frame_navigation_starting.add("add_FrameNavigationStarting", handler, token);
  };
  view_table.add_NewWindowRequested = [](ICoreWebView2_11*, ICoreWebView2NewWindowRequestedEventHandler* handler,
                                         EventRegistrationToken* token) -> HRESULT {
    return new_window_requested.add("add_NewWindowRequested", handler, token);
  };
  view_table.add_WebMessageReceived = [](ICoreWebView2_11*, ICoreWebView2WebMessageReceivedEventHandler* handler,
                                         EventRegistrationToken* token) -> HRESULT {
    return message_received.add("add_WebMessageReceived", handler, token);
  };
  view_table.add_PermissionRequested = [](ICoreWebView2_11*, ICoreWebView2PermissionRequestedEventHandler* handler,
                                          EventRegistrationToken* token) -> HRESULT {
    return permission_requested.add("add_PermissionRequested", handler, token);
  };
  view_table.add_ProcessFailed = [](ICoreWebView2_11*, ICoreWebView2ProcessFailedEventHandler* handler,
                                    EventRegistrationToken* token) -> HRESULT {
    return process_failed.add("add_ProcessFailed", handler, token);
  };
  view_table.add_ContextMenuRequested = [](ICoreWebView2_11*, ICoreWebView2ContextMenuRequestedEventHandler* handler,
                                           EventRegistrationToken* token) -> HRESULT {
    return context_menu_requested.add("add_ContextMenuRequested", handler, token);
  };
  view_table.AddScriptToExecuteOnDocumentCreated =
      [](ICoreWebView2_11*, LPCWSTR script,
         ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) -> HRESULT {
    // Captured by the completion below, so its record can be matched with this call even when
    // several scripts are pending.
    const int number = ++scripts_added;
    // Logs the script's length, not its text.
    record("call", "AddScriptToExecuteOnDocumentCreated", number, static_cast<long long>(wcslen(script)));
    if (key.empty()) take_key(script);
    if (done) done->lpVtbl->AddRef(done);
    // Applied to documents only once its completion has run.
    later([done, number] {
      // A failure shows at completion; the script then stays counted as added but not as ready.
      const HRESULT outcome = fails("AddScriptToExecuteOnDocumentCreated") ? E_FAIL : S_OK;
      if (SUCCEEDED(outcome)) ++scripts_ready;
      record("complete", "AddScriptToExecuteOnDocumentCreated", number, hex(outcome));
      if (done) done->lpVtbl->Invoke(done, outcome, SUCCEEDED(outcome) ? L"script" : nullptr);
    });
    return S_OK;
  };
  view_table.Navigate = [](ICoreWebView2_11*, LPCWSTR uri) -> HRESULT {
    record("call", "Navigate", uri);
    if (fails("Navigate")) return E_FAIL;
    // Copied because the caller's string need not outlive this call, while the navigation runs
    // later.
    const std::wstring target = uri;
    later([target] {
      navigate(target);
      // The program's first navigation starts the scenario, even if a handler cancelled it. By
      // then the steps have the queue window their timers need.
      if (!navigated) {
        navigated = true;
        run_steps();
      }
    });
    return S_OK;
  };
  view_table.Reload = [](ICoreWebView2_11*) -> HRESULT {
    record("call", "Reload");
    // `source` is read when the work runs, so a navigation queued earlier is taken into account.
    later([] { navigate(source); });
    return S_OK;
  };
  view_table.ExecuteScript = [](ICoreWebView2_11*, LPCWSTR script,
                                ICoreWebView2ExecuteScriptCompletedHandler* done) -> HRESULT {
    record("call", "ExecuteScript", document, script);
    // The script is logged, not run; its handler gets "null", the JSON for no result.
    if (done) {
      done->lpVtbl->AddRef(done);
      later([done] { done->lpVtbl->Invoke(done, S_OK, L"null"); });
    }
    return S_OK;
  };
  view_table.PostWebMessageAsString = [](ICoreWebView2_11*, LPCWSTR text) -> HRESULT {
    record("call", "PostWebMessageAsString", document, text);
    return S_OK;
  };
}

void prepare_settings() {
  // One object answers for all three versions of the settings, as the last table extends the
  // earlier ones. The values are logged and otherwise have no effect.
  prepare(settings_table, &query<IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3>);
  settings_table.put_AreDevToolsEnabled = [](ICoreWebView2Settings3*, BOOL on) -> HRESULT {
    record("call", "put_AreDevToolsEnabled", on ? 1 : 0);
    return S_OK;
  };
  settings_table.put_IsStatusBarEnabled = [](ICoreWebView2Settings3*, BOOL on) -> HRESULT {
    record("call", "put_IsStatusBarEnabled", on ? 1 : 0);
    return S_OK;
  };
  settings_table.put_IsZoomControlEnabled = [](ICoreWebView2Settings3*, BOOL on) -> HRESULT {
    record("call", "put_IsZoomControlEnabled", on ? 1 : 0);
    return S_OK;
  };
  settings_table.put_AreDefaultContextMenusEnabled = [](ICoreWebView2Settings3*, BOOL on) -> HRESULT {
    record("call", "put_AreDefaultContextMenusEnabled", on ? 1 : 0);
    return S_OK;
  };
  settings_table.put_AreBrowserAcceleratorKeysEnabled = [](ICoreWebView2Settings3*, BOOL on) -> HRESULT {
    record("call", "put_AreBrowserAcceleratorKeysEnabled", on ? 1 : 0);
    return S_OK;
  };
}

// The getters hand out the static values that the event functions set; the setters store the
// program's decision where those functions read it after the handlers return.
void prepare_arguments() {
  prepare(request_table, &query<IID_ICoreWebView2WebResourceRequest>);
  request_table.get_Uri = [](ICoreWebView2WebResourceRequest*, LPWSTR* uri) -> HRESULT {
    // Affects the address of resource requests only; the getters of the same name on other
    // arguments do not ask.
    if (fails("get_Uri")) return E_FAIL;
    *uri = task_memory_copy(request_uri);
    return S_OK;
  };
  prepare(requested_table, &query<IID_ICoreWebView2WebResourceRequestedEventArgs>);
  requested_table.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs*,
                                   ICoreWebView2WebResourceRequest** made) -> HRESULT {
    *made = &request;
    return S_OK;
  };
  requested_table.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs*,
                                    ICoreWebView2WebResourceResponse* response) -> HRESULT {
    // On failure `given_response` stays as it was, so the request counts as unanswered unless
    // another call succeeds.
    if (fails("put_Response")) return E_FAIL;
    given_response = reinterpret_cast<Response*>(response);
    return S_OK;
  };

  prepare(navigation_table, &query<IID_ICoreWebView2NavigationStartingEventArgs>);
  navigation_table.get_Uri = [](ICoreWebView2NavigationStartingEventArgs*, LPWSTR* uri) -> HRESULT {
    *uri = task_memory_copy(navigation_uri);
    return S_OK;
  };
  navigation_table.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs*, BOOL cancel) -> HRESULT {
    navigation_cancelled = cancel;
    return S_OK;
  };

  prepare(new_window_table, &query<IID_ICoreWebView2NewWindowRequestedEventArgs>);
  new_window_table.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs*, LPWSTR* uri) -> HRESULT {
    *uri = task_memory_copy(new_window_uri);
    return S_OK;
  };
  new_window_table.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs*, BOOL handled) -> HRESULT {
    new_window_handled = handled;
    return S_OK;
  };

  prepare(message_table, &query<IID_ICoreWebView2WebMessageReceivedEventArgs>);
  message_table.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs*, LPWSTR* uri) -> HRESULT {
    *uri = task_memory_copy(message_source);
    return S_OK;
  };
  message_table.TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs*, LPWSTR* text) -> HRESULT {
    *text = task_memory_copy(message_text);
    return S_OK;
  };

  prepare(failure_table, &query<IID_ICoreWebView2ProcessFailedEventArgs>);
  failure_table.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs*,
                                           COREWEBVIEW2_PROCESS_FAILED_KIND* kind) -> HRESULT {
    *kind = failure_kind;
    return S_OK;
  };

  // The event carries no data here: each method beyond IUnknown answers E_NOTIMPL.
  prepare(loading_table, &query<IID_ICoreWebView2ContentLoadingEventArgs>);

  prepare(permission_table,
          &query<IID_ICoreWebView2PermissionRequestedEventArgs, IID_ICoreWebView2PermissionRequestedEventArgs3>);
  permission_table.get_PermissionKind = [](ICoreWebView2PermissionRequestedEventArgs3*,
                                           COREWEBVIEW2_PERMISSION_KIND* kind) -> HRESULT {
    *kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(permission_kind);
    return S_OK;
  };
  permission_table.get_Uri = [](ICoreWebView2PermissionRequestedEventArgs3*, LPWSTR* uri) -> HRESULT {
    *uri = task_memory_copy(permission_uri);
    return S_OK;
  };
  permission_table.put_State = [](ICoreWebView2PermissionRequestedEventArgs3*,
                                  COREWEBVIEW2_PERMISSION_STATE state) -> HRESULT {
    permission_state = state;
    return S_OK;
  };
  permission_table.put_SavesInProfile = [](ICoreWebView2PermissionRequestedEventArgs3*, BOOL saves) -> HRESULT {
    permission_saved = saves;
    return S_OK;
  };
}

void prepare_all() {
  // The static initialiser runs once, so asking for a second environment neither resets the tables
  // nor counts them twice.
  static const bool prepared = [] {
    prepare_environment();
    prepare_controller();
    prepare_view();
    prepare_settings();
    prepare_arguments();
    return true;
  }();
  (void)prepared;
}

}  // namespace

// ---- the loader's entry points --------------------------------------------

extern "C" HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  if (!version) return E_POINTER;
  *version = task_memory_copy(L"1.0.0.0 stand-in");
  return S_OK;
}

// The program's way in: the handler receives the environment, which leads to the controller and
// then to the view. This is also the first use of later(), so it must be called on the thread that
// pumps messages.
extern "C" HRESULT STDAPICALLTYPE
CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR profile, ICoreWebView2EnvironmentOptions*,
                                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  // Must come first: the tables have to be filled before the program can reach any object, and the
  // totals logged next come from it.
  prepare_all();
  record("interfaces", interface_count, method_count);
  PWSTR identity = nullptr;
  const HRESULT asked = GetCurrentProcessExplicitAppUserModelID(&identity);
  // A system without this function is logged apart from a process that has set no id, which gives
  // "(none)".
  if (asked == E_NOTIMPL)
    record("app-user-model-id", "unreadable here");
  else
    record("app-user-model-id", SUCCEEDED(asked) && identity ? identity : L"(none)");
  CoTaskMemFree(identity);
  record("call", "CreateCoreWebView2EnvironmentWithOptions", profile);
  // Checked after logging, so even a call without a handler leaves its record.
  if (!done) return E_POINTER;
  done->lpVtbl->AddRef(done);
  later([done] {
    const HRESULT outcome = fails("CreateCoreWebView2EnvironmentWithOptions") ? E_FAIL : S_OK;
    record("complete", "CreateCoreWebView2EnvironmentWithOptions", hex(outcome));
    done->lpVtbl->Invoke(done, outcome, SUCCEEDED(outcome) ? &environment : nullptr);
  });
  return S_OK;
}
