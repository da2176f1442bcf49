// Feeds arbitrary bytes to the strict JSON reader and what it reads to the decoders of the stored
// files: settings.json, history.json and device.json.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device/identity.hpp"
#include "storage/history/store.hpp"
#include "storage/settings/settings.hpp"
#include "utils/json/strict_reader.hpp"

using namespace ovindra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document = utils::json::read_strict(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!document) return 0;
  if (auto settings = storage::settings::from_json(*document)) (void)storage::settings::to_json(*settings);
  (void)storage::history::file_from_json(*document);
  (void)device::identity::from_json(*document);
  return 0;
}
