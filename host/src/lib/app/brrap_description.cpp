/*
 * Builds the application's description from literals, embedded data and two environment switches,
 * and runs a factory for it on a separate thread with a fixed stack size. The caller puts a Job on
 * its own stack, the thread fills it in, and the join hands it back. A thread that cannot be
 * created and a factory that fails both come back as a Failure with its reason, so the caller
 * decides how the program ends.
 */
#include "app/brrap_description.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "app/embedded_files.hpp"
#include "app/engine_policy.hpp"
#include "base/diagnostics.hpp"

namespace brrap {

namespace {

// Unset, empty and exactly "0" mean no; anything else means yes, so "false" and "00" both turn it
// on.
bool dev_server_requested() {
  const char* value = std::getenv(kDevServerVariable);
  return value && *value && std::string_view(value) != "0";
}

// Needs both variables: ours must be exactly "1", so "true" does not count, and the server address
// must be non-empty.
bool automation_requested() {
  const char* ours = std::getenv(kAutomationVariable);
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  return ours && std::string_view(ours) == "1" && server && *server;
}

}  // namespace

std::unique_ptr<Description> generate_description() {
  return std::make_unique<Description>(Description{
      .identity = {.product_name = kProductName,
                   .version = BRRAP_VERSION,
                   .identifier = kIdentifier,
                   .summary = kSummary},
      .window = {.label = "main",
                 .content = "index.html",
                 .title = "Brrap",
                 .width = 350,
                 .height = 500,
                 .resizable = false,
                 .visible = false,
                 .decorations = true,
                 .focus = true},
      .page_files = PageFiles(embedded::files_table()),
      .default_window_icon = {.rgba = embedded::default_icon_rgba(),
                              .width = 32,
                              .height = 32,
                              .large_png = embedded::large_icon_png()},
      .page_scheme = "brrap",
      // Vite's address; its port is the one page/package.json gives both.
      .dev_url = dev_server_requested() ? "http://localhost:" BRRAP_DEV_SERVER_PORT : "",
      .automation = automation_requested(),
      .engine = program_engine_settings(),
  });
}

namespace {

constexpr std::size_t kDescriptionStack = 8 * 1024 * 1024;

// Lives on the waiting thread's stack; the new thread writes it and the waiting one reads it only
// after the join, so no lock is needed.
struct Job {
  const DescriptionFactory* factory;
  std::unique_ptr<Description> result;
  // Why the factory handed back no description; or, when even the words
  // of what it threw could not be kept, `unkept`.
  std::optional<std::string> failure;
  bool unkept = false;
};

constexpr const char* kUnkeptFailure = "its reason could not be kept";

// The thread's entry point: what the factory throws stays here, and is told
// by the thread that waits for it.
void* build(void* arg) noexcept {
  auto* job = static_cast<Job*>(arg);
  try {
    job->result = (*job->factory)();
    if (!job->result) job->failure = "the factory made none";
  } catch (...) {
    // Keeping the exception's words may throw in turn, for instance when memory is short; escaping
    // this noexcept function, that would terminate the process.
    try {
      job->failure = caught_exception();
    } catch (...) {
      job->failure.reset();
      job->unkept = true;
    }
  }
  return nullptr;
}

}  // namespace

Result<std::unique_ptr<Description>> build_description_on_thread(const DescriptionFactory& factory) {
  Job job{&factory, nullptr, std::nullopt, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kDescriptionStack);
  pthread_t thread;
  // pthread calls return the error number instead of setting errno, so rc carries the first
  // failure to strerror.
  if (rc == 0) rc = pthread_create(&thread, &attr, build, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return Failure{std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc)};
  pthread_join(thread, nullptr);
  if (job.failure || job.unkept)
    return Failure{"the generated application description failed during its creation: " +
                   (job.failure ? *job.failure : std::string(kUnkeptFailure))};
  return std::move(job.result);
}

}  // namespace brrap
