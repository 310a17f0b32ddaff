// Any path the web view may ask for: the lookup answers a table key or the
// entry document and never reads outside the table.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/brrap_description.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto description = brrap::generate_description();
  const auto& files = description->page_files;
  std::string_view path(reinterpret_cast<const char*>(data), size);
  auto key = files.resolve(path);
  if (!key) std::abort();  // the entry document is always there
  auto served = files.serve(path);
  if (!served || served->key != *key) std::abort();
  return 0;
}
