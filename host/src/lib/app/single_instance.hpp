// One program per user session, by the desktop's convention: the first start
// owns a well-known name on the session bus, the application id, and serves
// org.freedesktop.Application under it at the id's object path, as
// GApplication does; a later start asks that one to show itself and ends.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "glue/glib.hpp"
#include "base/result.hpp"

namespace brrap {

// The first start's hold on the name, for the life of the process.
class PrimaryInstance {
 public:
  PrimaryInstance(glib::RefPtr<GDBusConnection> bus, std::string path);
  ~PrimaryInstance();
  PrimaryInstance(const PrimaryInstance&) = delete;
  PrimaryInstance& operator=(const PrimaryInstance&) = delete;

  // What a later start's Activate does here; until it is set, such a
  // request is answered and does nothing.
  void on_activate(std::function<void()> handler) { activate_ = std::move(handler); }
  void activate() const;

  bool exported() const { return registration_ != 0; }

  // What the loss of the session bus does here. GDBus would otherwise end
  // the process with SIGTERM, without a word.
  void on_bus_closed(std::function<void()> handler);

 private:
  static void closed_cb(GDBusConnection*, gboolean, GError*, gpointer data) noexcept;

  glib::RefPtr<GDBusConnection> bus_;
  guint registration_ = 0;
  gulong closed_handler_ = 0;
  std::function<void()> activate_;
  std::function<void()> closed_;
};

// A program already runs in this session and was asked to show its window.
struct AlreadyRunning {};
// No session bus to meet another start on: the program runs on its own.
struct NoSessionBus {};

using InstanceClaim = std::variant<std::unique_ptr<PrimaryInstance>, AlreadyRunning, NoSessionBus>;

// "/" + the id with every "." made "/": zop.brrap.app is /zop/brrap/app.
std::string application_object_path(const std::string& application_id);

// Fails only when another start holds the name and does not answer.
Result<InstanceClaim> claim_instance(const std::string& application_id);

}  // namespace brrap
