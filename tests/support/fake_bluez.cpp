#include "tests/support/fake_bluez.h"

#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace kelvane::test {

bool FakeCharacteristic::has(const std::string& flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

namespace {

constexpr const char* kAdapterPath = "/org/bluez/hci0";
constexpr std::size_t kLegacyAdvertisingBytes = 31;

// Any D-Bus value, read from a message whatever its type.
struct Value {
  char type = 0;
  std::string text;  // s, o, g
  std::int64_t number = 0;
  std::vector<Value> items;                      // arrays, structs, a variant's one value
  std::vector<std::pair<Value, Value>> entries;  // dictionaries
  Bytes bytes;                                   // ay

  const Value* member(const std::string& key) const {
    for (const auto& [k, v] : entries) {
      if (k.text == key) return &v;
    }
    return nullptr;
  }
  // A variant's value.
  const Value& inner() const { return type == 'v' && !items.empty() ? items.front() : *this; }
};

int readAny(sd_bus_message* m, Value* out);

int readContainerItems(sd_bus_message* m, char type, const char* contents, Value* out) {
  int r = sd_bus_message_enter_container(m, type, contents);
  if (r < 0) return r;
  const bool dictionary = type == 'a' && contents[0] == '{';
  while (true) {
    if (dictionary) {
      std::string entryType(contents + 1, std::strlen(contents) - 2);
      r = sd_bus_message_enter_container(m, 'e', entryType.c_str());
      if (r <= 0) break;
      Value key, value;
      if ((r = readAny(m, &key)) < 0 || (r = readAny(m, &value)) < 0) return r;
      out->entries.emplace_back(std::move(key), std::move(value));
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    } else {
      Value item;
      r = readAny(m, &item);
      if (r <= 0) break;
      out->items.push_back(std::move(item));
    }
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// 1 with *out filled, 0 at a container's end, <0 on error.
int readAny(sd_bus_message* m, Value* out) {
  char type = 0;
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, &type, &contents);
  if (r <= 0) return r;
  out->type = type;
  switch (type) {
    case 's':
    case 'o':
    case 'g': {
      const char* text = nullptr;
      if ((r = sd_bus_message_read_basic(m, type, &text)) < 0) return r;
      out->text = text;
      return 1;
    }
    case 'b': {
      int flag = 0;
      if ((r = sd_bus_message_read_basic(m, type, &flag)) < 0) return r;
      out->number = flag;
      return 1;
    }
    case 'y': {
      std::uint8_t v = 0;
      if ((r = sd_bus_message_read_basic(m, type, &v)) < 0) return r;
      out->number = v;
      return 1;
    }
    case 'n':
    case 'q': {
      std::uint16_t v = 0;
      if ((r = sd_bus_message_read_basic(m, type, &v)) < 0) return r;
      out->number = type == 'n' ? static_cast<std::int16_t>(v) : v;
      return 1;
    }
    case 'i':
    case 'u':
    case 'h': {
      std::uint32_t v = 0;
      if ((r = sd_bus_message_read_basic(m, type, &v)) < 0) return r;
      out->number = type == 'i' ? static_cast<std::int32_t>(v) : v;
      return 1;
    }
    case 'x':
    case 't':
    case 'd': {
      std::uint64_t v = 0;
      if ((r = sd_bus_message_read_basic(m, type, &v)) < 0) return r;
      out->number = static_cast<std::int64_t>(v);
      return 1;
    }
    case 'a':
      if (std::strcmp(contents, "y") == 0) {
        const void* data = nullptr;
        std::size_t size = 0;
        if ((r = sd_bus_message_read_array(m, 'y', &data, &size)) < 0) return r;
        const auto* p = static_cast<const std::uint8_t*>(data);
        out->bytes.assign(p, p + size);
        return 1;
      }
      [[fallthrough]];
    case 'v':
    case 'r':
      if ((r = readContainerItems(m, type, contents, out)) < 0) return r;
      return 1;
    default: return -EINVAL;
  }
}

bool isUuid(const std::string& text) {
  static const std::regex form(
      "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
  static const std::regex shortForm("[0-9a-fA-F]{4}|[0-9a-fA-F]{8}");
  return std::regex_match(text, form) || std::regex_match(text, shortForm);
}

// The advertising data's length for a UUID in its shortest form.
std::size_t uuidBytes(const std::string& uuid) {
  static const std::string base = "-0000-1000-8000-00805f9b34fb";
  if (uuid.size() == 4) return 2;
  if (uuid.size() == 8) return 4;
  std::string lower = uuid;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  if (lower.size() == 36 && lower.compare(8, std::string::npos, base) == 0) {
    return lower.compare(0, 4, "0000") == 0 ? 2 : 4;
  }
  return 16;
}

const std::set<std::string>& allowedFlags() {
  static const std::set<std::string> flags = {"broadcast",
                                              "read",
                                              "write-without-response",
                                              "write",
                                              "notify",
                                              "indicate",
                                              "authenticated-signed-writes",
                                              "extended-properties",
                                              "reliable-write",
                                              "writable-auxiliaries",
                                              "encrypt-read",
                                              "encrypt-write",
                                              "encrypt-notify",
                                              "encrypt-indicate",
                                              "encrypt-authenticated-read",
                                              "encrypt-authenticated-write",
                                              "encrypt-authenticated-notify",
                                              "encrypt-authenticated-indicate",
                                              "secure-read",
                                              "secure-write",
                                              "secure-notify",
                                              "secure-indicate",
                                              "authorize"};
  return flags;
}

}  // namespace

struct FakeBluez::Loop {
  FakeBluezOptions options;
  sd_event* event = nullptr;
  sd_bus* bus = nullptr;
  std::vector<sd_bus_slot*> slots;
  int wakeFd = -1;
  std::thread thread;
  bool adapterPowered = false;

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  bool owned = false;
  bool stopping = false;
  std::deque<std::function<void()>> tasks;
  std::optional<FakeApplication> application;
  std::optional<FakeAdvertisement> advertisement;
  std::vector<std::string> refusals;
  int registrations = 0;
  std::map<std::string, std::vector<Bytes>> values;  // by UUID
  std::set<std::string> subscribed;                  // UUIDs after StartNotify
  std::ostringstream log;

  void note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    log << line << "\n";
    changed.notify_all();
  }

  // Runs task on the loop's thread and waits for the result it (or a later callback) sets.
  template <typename Result>
  std::optional<Result> onLoop(std::function<void(std::shared_ptr<std::promise<Result>>)> task,
                               milliseconds timeout) {
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> future = promise->get_future();
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping || !bus) return std::nullopt;
      tasks.push_back([promise, task] { task(promise); });
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wakeFd, &one, sizeof one);
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  void reply(sd_bus_message* call, const std::string& errorName, const std::string& text,
             bool advertising) {
    if (errorName.empty()) {
      sd_bus_reply_method_return(call, "");
    } else {
      sd_bus_reply_method_errorf(call, errorName.c_str(), "%s", text.c_str());
      std::lock_guard<std::mutex> lock(mutex);
      refusals.push_back(errorName + ": " + text);
      log << (advertising ? "advertisement" : "application") << " refused: " << errorName << ": "
          << text << "\n";
      changed.notify_all();
    }
  }

  // Answers call after the configured delay, as a slow bluetoothd would.
  // What an asynchronous call or timer needs when it fires. The loop owns each until then,
  // so what never fires (the fake stopped first) is freed with the loop.
  struct Context {
    virtual ~Context() = default;
  };
  struct Pending : Context {
    Pending(Loop* l, sd_bus_message* c, std::string o, std::string p)
        : loop(l), call(c), owner(std::move(o)), path(std::move(p)) {}
    ~Pending() override { sd_bus_message_unref(call); }
    Loop* loop;
    sd_bus_message* call;
    std::string owner;
    std::string path;
  };
  std::map<Context*, std::unique_ptr<Context>> contexts;  // loop thread only

  template <typename T, typename... Args>
  T* keep(Args&&... args) {
    auto context = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = context.get();
    contexts[raw] = std::move(context);
    return raw;
  }
  template <typename T>
  std::unique_ptr<T> take(void* data) {
    auto it = contexts.find(static_cast<Context*>(static_cast<T*>(data)));
    if (it == contexts.end()) return nullptr;
    std::unique_ptr<Context> context = std::move(it->second);
    contexts.erase(it);
    return std::unique_ptr<T>(static_cast<T*>(context.release()));
  }

  struct Delayed : Context {
    Delayed(Loop* l, sd_bus_message* c, std::function<void()> a)
        : loop(l), call(sd_bus_message_ref(c)), answer(std::move(a)) {}
    ~Delayed() override { sd_bus_message_unref(call); }
    Loop* loop;
    sd_bus_message* call;  // held while the answer waits
    std::function<void()> answer;
  };

  // Answers call, after the configured delay, as a slow bluetoothd would.
  void replyLater(sd_bus_message* call, std::string errorName, std::string text, bool advertising,
                  std::function<void()> onSuccess) {
    auto answer = [this, call, errorName, text, advertising, onSuccess] {
      reply(call, errorName, text, advertising);
      if (errorName.empty()) onSuccess();
    };
    if (options.replyDelay.count() == 0) {
      answer();
      return;
    }
    Delayed* delayed = keep<Delayed>(this, call, answer);
    sd_event_add_time_relative(
        event, nullptr, CLOCK_MONOTONIC,
        static_cast<std::uint64_t>(options.replyDelay.count()) * 1000, 0,
        [](sd_event_source*, std::uint64_t, void* data) {
          Loop* loop = static_cast<Delayed*>(data)->loop;
          if (std::unique_ptr<Delayed> d = loop->take<Delayed>(data)) d->answer();
          return 0;
        },
        delayed);
  }

  // --- GattManager1.RegisterApplication ---

  int registerApplication(sd_bus_message* call) {
    const char* path = nullptr;
    if (sd_bus_message_read(call, "o", &path) < 0 || sd_bus_message_skip(call, "a{sv}") < 0) {
      return sd_bus_reply_method_errorf(call, "org.bluez.Error.InvalidArguments",
                                        "Invalid arguments in method call");
    }
    const std::string owner = sd_bus_message_get_sender(call);
    if (hasApplication(owner, path)) {
      return sd_bus_reply_method_errorf(call, "org.bluez.Error.AlreadyExists", "Already Exists");
    }
    note(std::string("RegisterApplication ") + path + " from " + owner);
    Pending* pending = keep<Pending>(this, sd_bus_message_ref(call), owner, path);
    // bluetoothd reads the whole application before it answers.
    sd_bus_call_method_async(
        bus, nullptr, owner.c_str(), path, "org.freedesktop.DBus.ObjectManager",
        "GetManagedObjects",
        [](sd_bus_message* reply, void* data, sd_bus_error*) {
          Loop* loop = static_cast<Pending*>(data)->loop;
          std::unique_ptr<Pending> p = loop->take<Pending>(data);
          loop->onApplicationObjects(*p, reply);
          return 0;
        },
        pending, "");
    return 1;
  }

  bool hasApplication(const std::string& owner, const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    return application && application->owner == owner && application->path == path;
  }

  void onApplicationObjects(Pending& p, sd_bus_message* reply) {
    FakeApplication app;
    app.owner = p.owner;
    app.path = p.path;
    Value objects;
    if (sd_bus_message_is_method_error(reply, nullptr) || readAny(reply, &objects) <= 0 ||
        objects.entries.empty()) {
      replyLater(p.call, "org.bluez.Error.Failed", "No object received", false, [] {});
      return;
    }
    bool failed = false;
    std::string why;
    // Services first, as bluetoothd registers them, then the characteristics that point at them.
    for (const auto& [path, interfaces] : objects.entries) {
      if (const Value* service = interfaces.member("org.bluez.GattService1")) {
        const Value* uuid = service->member("UUID");
        const Value* primary = service->member("Primary");
        if (!uuid || !isUuid(uuid->inner().text) || !primary || primary->inner().type != 'b') {
          failed = true;
          why += "service " + path.text + " lacks UUID or Primary; ";
          continue;
        }
        if (primary->inner().number) app.services[path.text] = uuid->inner().text;
      }
    }
    for (const auto& [path, interfaces] : objects.entries) {
      const Value* c = interfaces.member("org.bluez.GattCharacteristic1");
      if (!c) continue;
      const Value* uuid = c->member("UUID");
      const Value* service = c->member("Service");
      const Value* flags = c->member("Flags");
      FakeCharacteristic characteristic;
      characteristic.path = path.text;
      if (!uuid || !isUuid(uuid->inner().text) || !service || !flags ||
          flags->inner().items.empty() || !app.services.count(service->inner().text) ||
          path.text.rfind(service->inner().text + "/", 0) != 0) {
        failed = true;
        why += "characteristic " + path.text + " lacks UUID, Flags or its service; ";
        continue;
      }
      characteristic.service = service->inner().text;
      for (const Value& flag : flags->inner().items) {
        if (!allowedFlags().count(flag.text)) {
          failed = true;
          why += "characteristic " + path.text + " has the flag " + flag.text + "; ";
        }
        characteristic.flags.push_back(flag.text);
      }
      app.characteristics[uuid->inner().text] = characteristic;
    }
    if (options.refuseApplications > 0) {
      --options.refuseApplications;
      replyLater(p.call, "org.bluez.Error.Failed", "Failed to create entry in database", false,
                 [] {});
      return;
    }
    if (failed || app.services.empty()) {
      note("application objects: " + why);
      replyLater(p.call, "org.bluez.Error.Failed", "No valid service object found", false, [] {});
      return;
    }
    replyLater(p.call, "", "", false, [this, app] {
      watchValues(app);
      std::lock_guard<std::mutex> lock(mutex);
      application = app;
      values.clear();  // a new application: the phone subscribes afresh
      subscribed.clear();
      ++registrations;
      log << "application registered: " << app.path << "\n";
      changed.notify_all();
    });
  }

  // The phone hears what the application notifies: bluetoothd listens for PropertiesChanged.
  void watchValues(const FakeApplication& app) {
    const std::string rule = "type='signal',sender='" + app.owner +
                             "',interface='org.freedesktop.DBus.Properties',member='"
                             "PropertiesChanged',path_namespace='" +
                             app.path + "'";
    sd_bus_slot* slot = nullptr;
    sd_bus_add_match_async(
        bus, &slot, rule.c_str(),
        [](sd_bus_message* m, void* data, sd_bus_error*) {
          static_cast<Loop*>(data)->onPropertiesChanged(m);
          return 0;
        },
        nullptr, this);
    slots.push_back(slot);
  }

  void onPropertiesChanged(sd_bus_message* m) {
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0 ||
        std::strcmp(interface, "org.bluez.GattCharacteristic1") != 0) {
      return;
    }
    Value changedProperties;
    if (readAny(m, &changedProperties) <= 0) return;
    const Value* value = changedProperties.member("Value");
    if (!value) return;
    const std::string path = sd_bus_message_get_path(m);
    std::lock_guard<std::mutex> lock(mutex);
    if (!application) return;
    for (const auto& [uuid, c] : application->characteristics) {
      if (c.path == path && subscribed.count(uuid)) {
        values[uuid].push_back(value->inner().bytes);
        changed.notify_all();
      }
    }
  }

  // --- LEAdvertisingManager1.RegisterAdvertisement ---

  int registerAdvertisement(sd_bus_message* call) {
    const char* path = nullptr;
    if (sd_bus_message_read(call, "o", &path) < 0 || sd_bus_message_skip(call, "a{sv}") < 0) {
      return sd_bus_reply_method_errorf(call, "org.bluez.Error.InvalidArguments",
                                        "Invalid arguments in method call");
    }
    const std::string owner = sd_bus_message_get_sender(call);
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (advertisement && advertisement->owner == owner && advertisement->path == path) {
        return sd_bus_reply_method_errorf(call, "org.bluez.Error.AlreadyExists", "Already Exists");
      }
    }
    note(std::string("RegisterAdvertisement ") + path + " from " + owner);
    Pending* pending = keep<Pending>(this, sd_bus_message_ref(call), owner, path);
    // bluetoothd's D-Bus client asks for the objects under the path (an error is fine: the
    // example advertisement has no ObjectManager), then for the properties themselves.
    sd_bus_call_method_async(
        bus, nullptr, owner.c_str(), path, "org.freedesktop.DBus.ObjectManager",
        "GetManagedObjects",
        [](sd_bus_message*, void* data, sd_bus_error*) {
          auto* p = static_cast<Pending*>(data);
          sd_bus_call_method_async(
              p->loop->bus, nullptr, p->owner.c_str(), p->path.c_str(),
              "org.freedesktop.DBus.Properties", "GetAll",
              [](sd_bus_message* reply, void* data, sd_bus_error*) {
                Loop* loop = static_cast<Pending*>(data)->loop;
                std::unique_ptr<Pending> p = loop->take<Pending>(data);
                loop->onAdvertisementProperties(*p, reply);
                return 0;
              },
              p, "s", "org.bluez.LEAdvertisement1");
          return 0;
        },
        pending, "");
    return 1;
  }

  void onAdvertisementProperties(Pending& p, sd_bus_message* reply) {
    static const std::string kParseFailure = "Failed to parse advertisement.";
    Value properties;
    if (sd_bus_message_is_method_error(reply, nullptr) || readAny(reply, &properties) <= 0) {
      replyLater(p.call, "org.bluez.Error.Failed", kParseFailure, true, [] {});
      return;
    }
    FakeAdvertisement ad;
    ad.owner = p.owner;
    ad.path = p.path;
    std::string why;
    const Value* type = properties.member("Type");
    if (type) ad.type = type->inner().text;
    if (ad.type != "peripheral" && ad.type != "broadcast") why += "Type; ";
    std::size_t data = 0;
    std::size_t room = kLegacyAdvertisingBytes;
    if (const Value* uuids = properties.member("ServiceUUIDs")) {
      std::map<std::size_t, std::size_t> bySize;  // one field per UUID size
      for (const Value& uuid : uuids->inner().items) {
        if (!isUuid(uuid.text)) why += "ServiceUUIDs; ";
        ad.serviceUuids.push_back(uuid.text);
        bySize[uuidBytes(uuid.text)] += uuidBytes(uuid.text);
      }
      for (const auto& [size, total] : bySize) data += 2 + total;
    }
    if (const Value* serviceData = properties.member("ServiceData")) {
      for (const auto& [uuid, bytes] : serviceData->inner().entries) {
        if (!isUuid(uuid.text)) why += "ServiceData; ";
        ad.serviceData[uuid.text] = bytes.inner().bytes;
        data += 2 + uuidBytes(uuid.text) + bytes.inner().bytes.size();
      }
    }
    if (const Value* manufacturer = properties.member("ManufacturerData")) {
      for (const auto& entry : manufacturer->inner().entries)
        data += 4 + entry.second.inner().bytes.size();
    }
    if (const Value* extra = properties.member("Data")) {
      for (const auto& entry : extra->inner().entries)
        data += 2 + entry.second.inner().bytes.size();
    }
    if (const Value* includes = properties.member("Includes")) {
      for (const Value& include : includes->inner().items) {
        if (include.text == "tx-power") room -= 3;
        if (include.text == "appearance") room -= 4;
      }
    }
    if (ad.type == "peripheral" && options.discoverable) room -= 3;  // the flags
    if (const Value* name = properties.member("LocalName")) {
      ad.localName = name->inner().text;
      // The name goes into the scan response, cut to fit.
      ad.scanResponseBytes =
          2 + std::min<std::size_t>(ad.localName.size(), kLegacyAdvertisingBytes - 2);
    }
    ad.advertisingBytes = data + (kLegacyAdvertisingBytes - room);
    if (data > room) why += "advertising data of " + std::to_string(data) + " bytes; ";
    if (!why.empty()) {
      note("advertisement: " + why);
      replyLater(p.call, "org.bluez.Error.Failed", kParseFailure, true, [] {});
      return;
    }
    replyLater(p.call, "", "", true, [this, ad] {
      std::lock_guard<std::mutex> lock(mutex);
      advertisement = ad;
      log << "advertisement registered: " << ad.path << " \"" << ad.localName << "\"\n";
      changed.notify_all();
    });
  }

  void run(const std::string& address) {
    sd_event_new(&event);
    sd_bus_new(&bus);
    sd_bus_set_address(bus, address.c_str());
    sd_bus_set_bus_client(bus, 1);
    if (sd_bus_start(bus) < 0) {
      note("cannot reach the bus at " + address);
      return finish();
    }
    sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL);
    sd_event_add_io(
        event, nullptr, wakeFd, EPOLLIN,
        [](sd_event_source*, int fd, std::uint32_t, void* data) {
          std::uint64_t count = 0;
          [[maybe_unused]] ssize_t got = ::read(fd, &count, sizeof count);
          auto* loop = static_cast<Loop*>(data);
          std::deque<std::function<void()>> now;
          {
            std::lock_guard<std::mutex> lock(loop->mutex);
            if (loop->stopping) return sd_event_exit(loop->event, 0);
            now.swap(loop->tasks);
          }
          for (auto& task : now) task();
          return 0;
        },
        this);
    exportObjects();
    if (sd_bus_request_name(bus, "org.bluez", 0) < 0) {
      note("cannot own org.bluez");
      return finish();
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      owned = true;
      changed.notify_all();
    }
    sd_event_loop(event);
    finish();
  }

  void finish() {
    for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
    slots.clear();
    contexts.clear();
    std::lock_guard<std::mutex> lock(mutex);
    sd_bus_flush_close_unref(bus);
    bus = nullptr;
    sd_event_unref(event);
    event = nullptr;
    changed.notify_all();
  }

  void exportObjects();
  void exportAdapter();
  // The registered application's characteristic uuid, with the application's owner.
  std::optional<FakeCharacteristic> characteristic(const std::string& uuid, std::string* owner);
};

namespace {

using Loop = FakeBluez::Loop;

Loop& loopOf(void* data) {
  return *static_cast<Loop*>(data);
}

int registerApplicationCall(sd_bus_message* m, void* data, sd_bus_error*) {
  return loopOf(data).registerApplication(m);
}

int unregisterApplicationCall(sd_bus_message* m, void* data, sd_bus_error*) {
  Loop& loop = loopOf(data);
  const char* path = nullptr;
  if (sd_bus_message_read(m, "o", &path) < 0) {
    return sd_bus_reply_method_errorf(m, "org.bluez.Error.InvalidArguments", "Invalid arguments");
  }
  std::lock_guard<std::mutex> lock(loop.mutex);
  if (!loop.application || loop.application->path != path) {
    return sd_bus_reply_method_errorf(m, "org.bluez.Error.DoesNotExist", "Does Not Exist");
  }
  loop.application.reset();
  return sd_bus_reply_method_return(m, "");
}

int registerAdvertisementCall(sd_bus_message* m, void* data, sd_bus_error*) {
  return loopOf(data).registerAdvertisement(m);
}

int unregisterAdvertisementCall(sd_bus_message* m, void* data, sd_bus_error*) {
  Loop& loop = loopOf(data);
  const char* path = nullptr;
  if (sd_bus_message_read(m, "o", &path) < 0) {
    return sd_bus_reply_method_errorf(m, "org.bluez.Error.InvalidArguments", "Invalid arguments");
  }
  std::lock_guard<std::mutex> lock(loop.mutex);
  if (!loop.advertisement || loop.advertisement->path != path) {
    return sd_bus_reply_method_errorf(m, "org.bluez.Error.DoesNotExist", "Does Not Exist");
  }
  loop.advertisement.reset();
  return sd_bus_reply_method_return(m, "");
}

int adapterAddress(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                   sd_bus_error*) {
  return sd_bus_message_append(reply, "s", "00:AA:BB:CC:DD:EE");
}

int adapterPowered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                   void* data, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", loopOf(data).adapterPowered);
}

int setAdapterPowered(sd_bus*, const char*, const char*, const char*, sd_bus_message* value,
                      void* data, sd_bus_error*) {
  int on = 0;
  const int r = sd_bus_message_read(value, "b", &on);
  loopOf(data).adapterPowered = on;
  return r;
}

int adapterDiscoverable(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void* data, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", loopOf(data).options.discoverable);
}

int activeInstances(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                    void* data, sd_bus_error*) {
  std::lock_guard<std::mutex> lock(loopOf(data).mutex);
  return sd_bus_message_append(reply, "y", loopOf(data).advertisement ? 1 : 0);
}

int supportedInstances(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                       sd_bus_error*) {
  return sd_bus_message_append(reply, "y", 5);
}

int supportedIncludes(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                      sd_bus_error*) {
  return sd_bus_message_append(reply, "as", 3, "tx-power", "appearance", "local-name");
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

const sd_bus_vtable kAdapterVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Address", "s", adapterAddress, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_WRITABLE_PROPERTY("Powered", "b", adapterPowered, setAdapterPowered, 0, 0),
    SD_BUS_PROPERTY("Discoverable", "b", adapterDiscoverable, 0, 0), SD_BUS_VTABLE_END};

const sd_bus_vtable kGattManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterApplication", "oa{sv}", "", registerApplicationCall,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("UnregisterApplication", "o", "", unregisterApplicationCall,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kAdvertisingManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterAdvertisement", "oa{sv}", "", registerAdvertisementCall,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("UnregisterAdvertisement", "o", "", unregisterAdvertisementCall,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("ActiveInstances", "y", activeInstances, 0, 0),
    SD_BUS_PROPERTY("SupportedInstances", "y", supportedInstances, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedIncludes", "as", supportedIncludes, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

#pragma GCC diagnostic pop

}  // namespace

void FakeBluez::Loop::exportObjects() {
  sd_bus_slot* slot = nullptr;
  sd_bus_add_object_manager(bus, &slot, "/");
  slots.push_back(slot);
  if (options.adapter) exportAdapter();
}

void FakeBluez::Loop::exportAdapter() {
  sd_bus_slot* slot = nullptr;
  sd_bus_add_object_vtable(bus, &slot, kAdapterPath, "org.bluez.Adapter1", kAdapterVtable, this);
  slots.push_back(slot);
  sd_bus_add_object_vtable(bus, &slot, kAdapterPath, "org.bluez.GattManager1", kGattManagerVtable,
                           this);
  slots.push_back(slot);
  sd_bus_add_object_vtable(bus, &slot, kAdapterPath, "org.bluez.LEAdvertisingManager1",
                           kAdvertisingManagerVtable, this);
  slots.push_back(slot);
}

FakeBluez::FakeBluez(const std::string& busAddress, FakeBluezOptions options)
    : loop_(std::make_unique<Loop>()) {
  loop_->options = options;
  loop_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  loop_->thread = std::thread([loop = loop_.get(), busAddress] { loop->run(busAddress); });
  std::unique_lock<std::mutex> lock(loop_->mutex);
  loop_->changed.wait_for(lock, std::chrono::seconds(10), [&] {
    return loop_->owned || (!loop_->bus && !loop_->log.str().empty());
  });
}

FakeBluez::~FakeBluez() {
  {
    std::lock_guard<std::mutex> lock(loop_->mutex);
    loop_->stopping = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(loop_->wakeFd, &one, sizeof one);
  loop_->thread.join();
  ::close(loop_->wakeFd);
}

bool FakeBluez::running() const {
  std::lock_guard<std::mutex> lock(loop_->mutex);
  return loop_->owned && loop_->bus;
}

bool FakeBluez::plugInAdapter(milliseconds timeout) {
  Loop& loop = *loop_;
  return loop
      .onLoop<bool>(
          [&loop](std::shared_ptr<std::promise<bool>> done) {
            loop.exportAdapter();
            // As bluetoothd announces an adapter that appears.
            done->set_value(
                sd_bus_emit_interfaces_added(loop.bus, kAdapterPath, "org.bluez.Adapter1",
                                             "org.bluez.GattManager1",
                                             "org.bluez.LEAdvertisingManager1", nullptr) >= 0);
          },
          timeout)
      .value_or(false);
}

std::optional<FakeApplication> FakeBluez::waitForApplication(milliseconds timeout) {
  std::unique_lock<std::mutex> lock(loop_->mutex);
  loop_->changed.wait_for(lock, timeout, [&] { return loop_->application.has_value(); });
  return loop_->application;
}

std::optional<FakeAdvertisement> FakeBluez::waitForAdvertisement(milliseconds timeout) {
  std::unique_lock<std::mutex> lock(loop_->mutex);
  loop_->changed.wait_for(lock, timeout, [&] { return loop_->advertisement.has_value(); });
  return loop_->advertisement;
}

std::vector<std::string> FakeBluez::refusals() const {
  std::lock_guard<std::mutex> lock(loop_->mutex);
  return loop_->refusals;
}

int FakeBluez::applicationRegistrations() const {
  std::lock_guard<std::mutex> lock(loop_->mutex);
  return loop_->registrations;
}

std::string FakeBluez::log() const {
  std::lock_guard<std::mutex> lock(loop_->mutex);
  return loop_->log.str();
}

namespace {

// A phone's call on its way: the promise its answer settles.
template <typename Result>
struct PhoneCall : FakeBluez::Loop::Context {
  PhoneCall(FakeBluez::Loop* l, std::shared_ptr<std::promise<Result>> d)
      : loop(l), done(std::move(d)) {}
  FakeBluez::Loop* loop;
  std::shared_ptr<std::promise<Result>> done;
};

using ErrorCall = PhoneCall<std::string>;
using ReadCall = PhoneCall<std::optional<Bytes>>;

// "" or the error's name.
int settleCall(sd_bus_message* reply, void* data, sd_bus_error*) {
  FakeBluez::Loop* loop = static_cast<ErrorCall*>(data)->loop;
  if (std::unique_ptr<ErrorCall> call = loop->take<ErrorCall>(data)) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    call->done->set_value(error ? error->name : "");
  }
  return 0;
}

// The options bluetoothd passes with a read or write from a connected LE device.
int appendAccessOptions(sd_bus_message* m, const std::string& device, bool write) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "device", "o", device.c_str());
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "mtu", "q", 23);
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "link", "s", "LE");
  if (write && r >= 0) r = sd_bus_message_append(m, "{sv}", "type", "s", "request");
  return r < 0 ? r : sd_bus_message_close_container(m);
}

}  // namespace

std::optional<FakeCharacteristic> FakeBluez::Loop::characteristic(const std::string& uuid,
                                                                  std::string* owner) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!application || !application->characteristics.count(uuid)) return std::nullopt;
  *owner = application->owner;
  return application->characteristics.at(uuid);
}

std::string FakeBluez::startNotify(const std::string& uuid, milliseconds timeout) {
  Loop& loop = *loop_;
  return loop
      .onLoop<std::string>(
          [&loop, uuid](std::shared_ptr<std::promise<std::string>> done) {
            std::string owner;
            const std::optional<FakeCharacteristic> c = loop.characteristic(uuid, &owner);
            // A phone can only enable the CCC of a characteristic that notifies or indicates.
            if (!c || !(c->has("notify") || c->has("indicate"))) {
              done->set_value("no such notifying characteristic");
              return;
            }
            {
              std::lock_guard<std::mutex> lock(loop.mutex);
              loop.subscribed.insert(uuid);
            }
            sd_bus_call_method_async(loop.bus, nullptr, owner.c_str(), c->path.c_str(),
                                     "org.bluez.GattCharacteristic1", "StartNotify", settleCall,
                                     loop.keep<ErrorCall>(&loop, done), "");
          },
          timeout)
      .value_or("timed out");
}

std::string FakeBluez::stopNotify(const std::string& uuid, milliseconds timeout) {
  Loop& loop = *loop_;
  return loop
      .onLoop<std::string>(
          [&loop, uuid](std::shared_ptr<std::promise<std::string>> done) {
            std::string owner;
            const std::optional<FakeCharacteristic> c = loop.characteristic(uuid, &owner);
            if (!c) {
              done->set_value("no such characteristic");
              return;
            }
            {
              std::lock_guard<std::mutex> lock(loop.mutex);
              loop.subscribed.erase(uuid);
            }
            sd_bus_call_method_async(loop.bus, nullptr, owner.c_str(), c->path.c_str(),
                                     "org.bluez.GattCharacteristic1", "StopNotify", settleCall,
                                     loop.keep<ErrorCall>(&loop, done), "");
          },
          timeout)
      .value_or("timed out");
}

std::string FakeBluez::writeValue(const std::string& uuid, const Bytes& value,
                                  const std::string& device, milliseconds timeout) {
  Loop& loop = *loop_;
  return loop
      .onLoop<std::string>(
          [&loop, uuid, value, device](std::shared_ptr<std::promise<std::string>> done) {
            std::string owner;
            const std::optional<FakeCharacteristic> c = loop.characteristic(uuid, &owner);
            // bluetoothd answers a write to a characteristic without "write" itself (ATT's
            // Write Not Permitted); the application never sees it.
            if (!c || !c->has("write")) {
              done->set_value("write not permitted");
              return;
            }
            sd_bus_message* call = nullptr;
            int r = sd_bus_message_new_method_call(loop.bus, &call, owner.c_str(), c->path.c_str(),
                                                   "org.bluez.GattCharacteristic1", "WriteValue");
            if (r >= 0) r = sd_bus_message_append_array(call, 'y', value.data(), value.size());
            if (r >= 0) r = appendAccessOptions(call, device, true);
            if (r >= 0) {
              r = sd_bus_call_async(loop.bus, nullptr, call, settleCall,
                                    loop.keep<ErrorCall>(&loop, done), 0);
            }
            sd_bus_message_unref(call);
            if (r < 0) done->set_value("cannot call WriteValue");
          },
          timeout)
      .value_or("timed out");
}

std::optional<Bytes> FakeBluez::readValue(const std::string& uuid, milliseconds timeout) {
  Loop& loop = *loop_;
  std::optional<std::optional<Bytes>> result = loop.onLoop<std::optional<Bytes>>(
      [&loop, uuid](std::shared_ptr<std::promise<std::optional<Bytes>>> done) {
        std::string owner;
        const std::optional<FakeCharacteristic> c = loop.characteristic(uuid, &owner);
        if (!c || !c->has("read")) {
          done->set_value(std::nullopt);
          return;
        }
        sd_bus_message* call = nullptr;
        int r = sd_bus_message_new_method_call(loop.bus, &call, owner.c_str(), c->path.c_str(),
                                               "org.bluez.GattCharacteristic1", "ReadValue");
        if (r >= 0) r = appendAccessOptions(call, kPhoneDevice, false);
        if (r >= 0) {
          r = sd_bus_call_async(
              loop.bus, nullptr, call,
              [](sd_bus_message* reply, void* data, sd_bus_error*) {
                FakeBluez::Loop* l = static_cast<ReadCall*>(data)->loop;
                std::unique_ptr<ReadCall> read = l->take<ReadCall>(data);
                if (!read) return 0;
                Value value;
                if (sd_bus_message_is_method_error(reply, nullptr) || readAny(reply, &value) <= 0) {
                  read->done->set_value(std::nullopt);
                } else {
                  read->done->set_value(value.bytes);
                }
                return 0;
              },
              loop.keep<ReadCall>(&loop, done), 0);
        }
        sd_bus_message_unref(call);
        if (r < 0) done->set_value(std::nullopt);
      },
      timeout);
  return result ? *result : std::nullopt;
}

std::vector<Bytes> FakeBluez::values(const std::string& uuid) const {
  std::lock_guard<std::mutex> lock(loop_->mutex);
  auto it = loop_->values.find(uuid);
  return it == loop_->values.end() ? std::vector<Bytes>{} : it->second;
}

bool FakeBluez::waitForValues(const std::string& uuid,
                              const std::function<bool(const std::vector<Bytes>&)>& done,
                              milliseconds timeout) {
  std::unique_lock<std::mutex> lock(loop_->mutex);
  return loop_->changed.wait_for(lock, timeout, [&] { return done(loop_->values[uuid]); });
}

}  // namespace kelvane::test
