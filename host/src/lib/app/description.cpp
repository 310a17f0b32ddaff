/*
 * Makes the application's description and runs a factory for it on a thread with an 8 MiB stack.
 * The caller's Job carries the factory in and the result or a failure flag out, and is read after
 * the join. There is no error return: a thread that cannot be created, a factory that throws and
 * one that returns null each lead to a line on stderr and an exit with 101.
 */
#include "app/description.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "base/diagnostics.hpp"
#include "web/embedded_files.hpp"

namespace brrap {

std::unique_ptr<Description> generate_description() {
  return std::make_unique<Description>(Description{
      .identity = {.product_name = "Brrap",
                   .version = BRRAP_VERSION,
                   .identifier = "zop.brrap.app",
                   .description = "Back to work focus app"},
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
      .grants = default_grants(),
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.icns", "icons/icon.ico"},
      // Vite's address; its port is the one page/package.json gives both.
      .dev_url = "http://localhost:" BRRAP_DEV_SERVER_PORT,
  });
}

namespace {

constexpr std::size_t kDescriptionStack = 8 * 1024 * 1024;

struct Job {
  const DescriptionFactory* factory;
  std::unique_ptr<Description> result;
  bool failed = false;
};

// An exception escaping a noexcept function calls std::terminate, so whatever the factory throws
// is caught here and reduced to a flag; its words are dropped.
void* build(void* arg) noexcept {
  auto* job = static_cast<Job*>(arg);
  try {
    job->result = (*job->factory)();
    if (!job->result) job->failed = true;
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<Description> build_description_on_thread(const DescriptionFactory& factory) {
  Job job{&factory, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kDescriptionStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, build, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    write_line(stderr, std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    std::exit(101);
  }
  // Must come before any read of job and before this frame ends, since the thread writes to job
  // through a pointer into it.
  pthread_join(thread, nullptr);
  if (job.failed) {
    write_line(stderr, "the generated application description failed during its creation");
    std::exit(101);
  }
  // Not null here: a null result set the flag and ended the process above.
  return std::move(job.result);
}

}  // namespace brrap
