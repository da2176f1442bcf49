#pragma once
// The product identity of the generated application configuration.

#include <string>

namespace ovindra::base {

struct PackageInfo {
  std::string name = "Zelvora";
  std::string version = ZELVORA_VERSION;
  std::string identifier = "app.zelvora.ovindra";
  std::string shell_version;  // the shell's own version text
};

}  // namespace ovindra::base
