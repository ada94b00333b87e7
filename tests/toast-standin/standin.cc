// A stand-in for the three Windows Runtime classes a toast needs
// (Windows.Data.Xml.Dom.XmlDocument, Windows.UI.Notifications.ToastNotification
// and Windows.UI.Notifications.ToastNotificationManager), for running the real
// program where no toast service exists. Wine's combase loads it for each class
// registered with its path and asks its DllGetActivationFactory; it writes every
// call the program makes to a log for the test, and can be told to fail or to
// hang at any step.
//
// Built on the C form of the interfaces, as the Windows SDK's
// windows.ui.notifications.h and windows.data.xml.dom.h lay them out (the
// tables and IIDs here are checked against the pinned SDK's headers by
// check_layouts.py): each interface is a table of function pointers, filled
// first with one shared method answering E_NOTIMPL, then with the few methods
// the program calls. Written apart from the program's own declarations, so
// that a slot the program has in the wrong place calls E_NOTIMPL here, which
// the test fails on.
//
// Calls come on whatever thread the program makes them on, and each class's
// factory is asked afresh for every call: everything here is thread-safe.
//
// Environment: NUVRA_TOAST_STANDIN_SCENARIO (one "fail STEP" or "hang STEP" a
// line) and NUVRA_TOAST_STANDIN_LOG (one tab-separated record a line). See
// README.md for the steps and the records.
#define CINTERFACE
#define COBJMACROS
#include <windows.h>

#include <activation.h>
#include <inspectable.h>
#include <winstring.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "platform/win32/wide_text.h"
#include "webview2-standin/log_field.h"

namespace {

// ---- the log ------------------------------------------------------------

std::string field(std::wstring_view text) { return nuvra::standin::log_field(nuvra::to_utf8(text)); }

std::wstring environment_text(const wchar_t* name) {
  wchar_t value[MAX_PATH * 2] = {};
  return GetEnvironmentVariableW(name, value, MAX_PATH * 2) ? value : L"";
}

std::mutex log_mutex;

// One file for every kind of record, opened at the first.
FILE* log_file() {
  static FILE* const file = _wfopen(environment_text(L"NUVRA_TOAST_STANDIN_LOG").c_str(), L"ab");
  return file;
}

template <class... Fields>
void record(const char* kind, const Fields&... fields) {
  std::lock_guard lock(log_mutex);
  FILE* file = log_file();
  if (!file) return;
  std::string line = kind;
  ((line += "\t" + field(fields)), ...);
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), file);
  std::fflush(file);
}

std::wstring text_of(HSTRING text) {
  UINT32 length = 0;
  const wchar_t* raw = WindowsGetStringRawBuffer(text, &length);
  return std::wstring(raw ? raw : L"", length);
}

// ---- the scenario -------------------------------------------------------

struct Scenario {
  std::set<std::wstring> failing;
  std::set<std::wstring> hanging;
};

const Scenario& scenario() {
  static const Scenario loaded = [] {
    Scenario read;
    std::wifstream file(std::filesystem::path(environment_text(L"NUVRA_TOAST_STANDIN_SCENARIO")));
    std::wstring line;
    while (std::getline(file, line)) {
      if (!line.empty() && line.back() == L'\r') line.pop_back();
      if (line.starts_with(L"fail ")) read.failing.insert(line.substr(5));
      if (line.starts_with(L"hang ")) read.hanging.insert(line.substr(5));
    }
    return read;
  }();
  return loaded;
}

// What the scenario asks of `step`: E_FAIL, never to return, or to go on (S_OK).
HRESULT outcome_of(const wchar_t* step) {
  if (scenario().hanging.contains(step)) {
    record("hang", std::wstring_view(step));
    Sleep(INFINITE);
  }
  if (!scenario().failing.contains(step)) return S_OK;
  record("failed", std::wstring_view(step));
  return E_FAIL;
}

// ---- the interfaces, as the SDK lays them out -------------------------------

// A face of an object: what an interface pointer points at, the interface's
// table first, then the object it belongs to.
template <class Table, class Owner>
struct Face {
  const Table* table;
  Owner* owner;
};

using Slot = void (*)();

// IInspectable's six methods start every table.
#define INSPECTABLE_SLOTS(Self)                                      \
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self*, REFIID, void**); \
  ULONG(STDMETHODCALLTYPE* AddRef)(Self*);                           \
  ULONG(STDMETHODCALLTYPE* Release)(Self*);                          \
  HRESULT(STDMETHODCALLTYPE* GetIids)(Self*, ULONG*, IID**);         \
  HRESULT(STDMETHODCALLTYPE* GetRuntimeClassName)(Self*, HSTRING*);  \
  HRESULT(STDMETHODCALLTYPE* GetTrustLevel)(Self*, TrustLevel*)

struct Document;
struct Toast;
struct Notifier;
struct Factory;
struct DocumentTable;
struct DocumentIOTable;
struct ToastTable;
struct NotifierTable;
struct ToastFactoryTable;
struct ManagerStaticsTable;
using DocumentFace = Face<DocumentTable, Document>;
using DocumentIOFace = Face<DocumentIOTable, Document>;
using ToastFace = Face<ToastTable, Toast>;
using NotifierFace = Face<NotifierTable, Notifier>;
using ActivationFace = Face<IActivationFactoryVtbl, Factory>;
using ToastFactoryFace = Face<ToastFactoryTable, Factory>;
using ManagerStaticsFace = Face<ManagerStaticsTable, Factory>;

struct DocumentTable {  // Windows.Data.Xml.Dom.IXmlDocument
  INSPECTABLE_SLOTS(DocumentFace);
  Slot get_Doctype, get_Implementation, get_DocumentElement, CreateElement, CreateDocumentFragment, CreateTextNode,
      CreateComment, CreateProcessingInstruction, CreateAttribute, CreateEntityReference, GetElementsByTagName,
      CreateCDataSection, get_DocumentUri, CreateAttributeNS, CreateElementNS, GetElementById, ImportNode;
};
struct DocumentIOTable {  // Windows.Data.Xml.Dom.IXmlDocumentIO
  INSPECTABLE_SLOTS(DocumentIOFace);
  HRESULT(STDMETHODCALLTYPE* LoadXml)(DocumentIOFace*, HSTRING);
  Slot LoadXmlWithSettings, SaveToFileAsync;
};
struct ToastTable {  // Windows.UI.Notifications.IToastNotification
  INSPECTABLE_SLOTS(ToastFace);
  Slot get_Content, put_ExpirationTime, get_ExpirationTime, add_Dismissed, remove_Dismissed, add_Activated,
      remove_Activated, add_Failed, remove_Failed;
};
struct NotifierTable {  // Windows.UI.Notifications.IToastNotifier
  INSPECTABLE_SLOTS(NotifierFace);
  HRESULT(STDMETHODCALLTYPE* Show)(NotifierFace*, ToastFace*);
  Slot Hide, get_Setting, AddToSchedule, RemoveFromSchedule, GetScheduledToastNotifications;
};
struct ToastFactoryTable {  // Windows.UI.Notifications.IToastNotificationFactory
  INSPECTABLE_SLOTS(ToastFactoryFace);
  HRESULT(STDMETHODCALLTYPE* CreateToastNotification)(ToastFactoryFace*, DocumentFace*, ToastFace**);
};
struct ManagerStaticsTable {  // Windows.UI.Notifications.IToastNotificationManagerStatics
  INSPECTABLE_SLOTS(ManagerStaticsFace);
  Slot CreateToastNotifier;
  HRESULT(STDMETHODCALLTYPE* CreateToastNotifierWithId)(ManagerStaticsFace*, HSTRING, NotifierFace**);
  Slot GetTemplateContent;
};

constexpr IID kIidInspectable = {0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};
constexpr IID kIidActivationFactory = {0x00000035, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidXmlDocument = {0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
constexpr IID kIidXmlDocumentIO = {0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
constexpr IID kIidToastNotification = {0x997e2675, 0x059e, 0x4e60, {0x8b, 0x06, 0x17, 0x60, 0x91, 0x7c, 0x8b, 0x80}};
constexpr IID kIidToastNotifier = {0x75927b93, 0x03f3, 0x41ec, {0x91, 0xd3, 0x6e, 0x5b, 0xac, 0x1b, 0x38, 0xe7}};
constexpr IID kIidToastNotificationFactory = {
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
constexpr IID kIidToastNotificationManagerStatics = {
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};

HRESULT STDMETHODCALLTYPE not_implemented() {
  record("E_NOTIMPL");
  return E_NOTIMPL;
}

// Fills `table` with E_NOTIMPL; the methods with behaviour are set after.
template <class Table>
void prepare(Table& table) {
  auto* slots = reinterpret_cast<Slot*>(&table);
  for (size_t i = 0; i < sizeof(Table) / sizeof(Slot); ++i) slots[i] = reinterpret_cast<Slot>(&not_implemented);
}

bool is_base(REFIID iid) { return IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIidInspectable); }

HRESULT found(void* face, void** object) {
  *object = face;
  return S_OK;
}

// Found on a counted object: one more reference.
HRESULT found_counted(std::atomic<ULONG>& references, void* face, void** object) {
  ++references;
  return found(face, object);
}

// ---- objects the program holds and releases: counted from 1 ----------------------

struct Counted {
  std::atomic<ULONG> references{1};
  virtual ~Counted() = default;
};

template <class FaceType>
ULONG STDMETHODCALLTYPE add_reference(FaceType* self) {
  return ++self->owner->references;
}
template <class FaceType>
ULONG STDMETHODCALLTYPE release(FaceType* self) {
  Counted* owner = self->owner;
  const ULONG left = --owner->references;
  if (left == 0) delete owner;
  return left;
}

DocumentTable document_table;
DocumentIOTable document_io_table;
ToastTable toast_table;
NotifierTable notifier_table;

struct Document : Counted {
  DocumentFace face{&document_table, this};
  DocumentIOFace io{&document_io_table, this};
  std::wstring xml;
};
struct Toast : Counted {
  ToastFace face{&toast_table, this};
  std::wstring xml;
};
struct Notifier : Counted {
  NotifierFace face{&notifier_table, this};
  std::wstring identity;
};

template <class FaceType>
HRESULT STDMETHODCALLTYPE query_document(FaceType* self, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  Document* document = self->owner;
  if (is_base(iid) || IsEqualIID(iid, kIidXmlDocument))
    return found_counted(document->references, &document->face, object);
  if (IsEqualIID(iid, kIidXmlDocumentIO)) return found_counted(document->references, &document->io, object);
  *object = nullptr;
  return E_NOINTERFACE;
}

template <class FaceType, const IID& kIid>
HRESULT STDMETHODCALLTYPE query_single(FaceType* self, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (is_base(iid) || IsEqualIID(iid, kIid)) return found_counted(self->owner->references, self, object);
  *object = nullptr;
  return E_NOINTERFACE;
}

void prepare_objects() {
  prepare(document_table);
  document_table.QueryInterface = &query_document<DocumentFace>;
  document_table.AddRef = &add_reference<DocumentFace>;
  document_table.Release = &release<DocumentFace>;

  prepare(document_io_table);
  document_io_table.QueryInterface = &query_document<DocumentIOFace>;
  document_io_table.AddRef = &add_reference<DocumentIOFace>;
  document_io_table.Release = &release<DocumentIOFace>;
  document_io_table.LoadXml = [](DocumentIOFace* self, HSTRING xml) -> HRESULT {
    self->owner->xml = text_of(xml);
    record("call", L"LoadXml", self->owner->xml);
    return outcome_of(L"LoadXml");
  };

  prepare(toast_table);
  toast_table.QueryInterface = &query_single<ToastFace, kIidToastNotification>;
  toast_table.AddRef = &add_reference<ToastFace>;
  toast_table.Release = &release<ToastFace>;

  prepare(notifier_table);
  notifier_table.QueryInterface = &query_single<NotifierFace, kIidToastNotifier>;
  notifier_table.AddRef = &add_reference<NotifierFace>;
  notifier_table.Release = &release<NotifierFace>;
  notifier_table.Show = [](NotifierFace* self, ToastFace* toast) -> HRESULT {
    if (!toast || toast->table != &toast_table) return E_INVALIDARG;
    record("call", L"Show", self->owner->identity, toast->owner->xml);
    return outcome_of(L"Show");
  };
}

// ---- the factories: one for each class, living as long as the library ------------

struct Factory {
  const wchar_t* runtime_class;
  ActivationFace activation;
  // The class's own factory or statics interface, when it has one.
  void* own_face;
  const IID* own_iid;
};

IActivationFactoryVtbl activation_table;
ToastFactoryTable toast_factory_table;
ManagerStaticsTable manager_statics_table;

Factory document_factory{L"Windows.Data.Xml.Dom.XmlDocument", {&activation_table, &document_factory}, nullptr, nullptr};
ToastFactoryFace toast_factory_face{&toast_factory_table, nullptr};
Factory toast_factory{L"Windows.UI.Notifications.ToastNotification",
                      {&activation_table, &toast_factory},
                      &toast_factory_face,
                      &kIidToastNotificationFactory};
ManagerStaticsFace manager_statics_face{&manager_statics_table, nullptr};
Factory manager_factory{L"Windows.UI.Notifications.ToastNotificationManager",
                        {&activation_table, &manager_factory},
                        &manager_statics_face,
                        &kIidToastNotificationManagerStatics};

template <class FaceType>
HRESULT STDMETHODCALLTYPE query_factory(FaceType* self, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  Factory* factory = self->owner;
  if (is_base(iid) || IsEqualIID(iid, kIidActivationFactory)) return found(&factory->activation, object);
  if (factory->own_iid && IsEqualIID(iid, *factory->own_iid)) return found(factory->own_face, object);
  *object = nullptr;
  return E_NOINTERFACE;
}

template <class FaceType>
ULONG STDMETHODCALLTYPE held(FaceType*) {
  return 1;
}

void prepare_factories() {
  toast_factory_face.owner = &toast_factory;
  manager_statics_face.owner = &manager_factory;

  prepare(activation_table);
  activation_table.QueryInterface =
      reinterpret_cast<decltype(activation_table.QueryInterface)>(&query_factory<ActivationFace>);
  activation_table.AddRef = reinterpret_cast<decltype(activation_table.AddRef)>(&held<ActivationFace>);
  activation_table.Release = reinterpret_cast<decltype(activation_table.Release)>(&held<ActivationFace>);
  activation_table.ActivateInstance = [](IActivationFactory* self, IInspectable** instance) -> HRESULT {
    auto* factory = reinterpret_cast<ActivationFace*>(self)->owner;
    record("call", L"ActivateInstance", std::wstring_view(factory->runtime_class));
    if (!instance) return E_POINTER;
    *instance = nullptr;
    // Only the XML document is made this way.
    if (factory != &document_factory) return not_implemented();
    *instance = reinterpret_cast<IInspectable*>(&(new Document)->face);
    return S_OK;
  };

  prepare(toast_factory_table);
  toast_factory_table.QueryInterface = &query_factory<ToastFactoryFace>;
  toast_factory_table.AddRef = &held<ToastFactoryFace>;
  toast_factory_table.Release = &held<ToastFactoryFace>;
  toast_factory_table.CreateToastNotification = [](ToastFactoryFace*, DocumentFace* content,
                                                   ToastFace** made) -> HRESULT {
    if (!made) return E_POINTER;
    *made = nullptr;
    if (!content || content->table != &document_table) return E_INVALIDARG;
    record("call", L"CreateToastNotification", content->owner->xml);
    if (const HRESULT outcome = outcome_of(L"CreateToastNotification"); FAILED(outcome)) return outcome;
    auto* toast = new Toast;
    toast->xml = content->owner->xml;
    *made = &toast->face;
    return S_OK;
  };

  prepare(manager_statics_table);
  manager_statics_table.QueryInterface = &query_factory<ManagerStaticsFace>;
  manager_statics_table.AddRef = &held<ManagerStaticsFace>;
  manager_statics_table.Release = &held<ManagerStaticsFace>;
  manager_statics_table.CreateToastNotifierWithId = [](ManagerStaticsFace*, HSTRING identity,
                                                       NotifierFace** made) -> HRESULT {
    if (!made) return E_POINTER;
    *made = nullptr;
    record("call", L"CreateToastNotifierWithId", text_of(identity));
    if (const HRESULT outcome = outcome_of(L"CreateToastNotifierWithId"); FAILED(outcome)) return outcome;
    auto* notifier = new Notifier;
    notifier->identity = text_of(identity);
    *made = &notifier->face;
    return S_OK;
  };
}

void prepare_all() {
  static const bool prepared = [] {
    prepare_objects();
    prepare_factories();
    return true;
  }();
  (void)prepared;
}

}  // namespace

// ---- the library's entry points ---------------------------------------------------

extern "C" HRESULT WINAPI DllGetActivationFactory(HSTRING runtime_class, IActivationFactory** made) {
  prepare_all();
  const std::wstring name = text_of(runtime_class);
  record("factory", name);
  if (!made) return E_POINTER;
  *made = nullptr;
  for (Factory* factory : {&document_factory, &toast_factory, &manager_factory}) {
    if (name != factory->runtime_class) continue;
    // The step is the class's short name: "XmlDocument", "ToastNotification"...
    if (const HRESULT outcome = outcome_of(name.substr(name.rfind(L'.') + 1).c_str()); FAILED(outcome)) {
      return outcome;
    }
    *made = reinterpret_cast<IActivationFactory*>(&factory->activation);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }
