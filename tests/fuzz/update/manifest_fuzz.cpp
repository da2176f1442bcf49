// Feeds arbitrary bytes to the update manifest's reader and its rules.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)ovindra::update::evaluate_manifest(std::string_view(reinterpret_cast<const char*>(data), size), "0.2.0",
                                           1'700'000'000'000, "updates.zelvora.example");
  return 0;
}
