#include "secret_store/key_lookup.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ovindra::secret_store {

using Answer = Expected<std::optional<SecretKey>, std::string>;

struct KeyLookup::Shared {
  std::mutex mutex;
  std::condition_variable answered;
  bool asking = false;
  std::optional<Answer> answer;  // not yet taken by a caller
};

KeyLookup::KeyLookup(KeyName name) : name_(std::move(name)), shared_(std::make_shared<Shared>()) {}

Answer KeyLookup::find(std::chrono::milliseconds limit) {
  std::unique_lock held(shared_->mutex);
  if (!shared_->asking && !shared_->answer) {
    shared_->asking = true;
    // Detached: a keyring that never answers keeps this thread, and nothing else, to the end.
    std::thread([shared = shared_, name = name_] {
      Answer answer = lookup_key(name);
      std::lock_guard done(shared->mutex);
      shared->answer = std::move(answer);
      shared->asking = false;
      shared->answered.notify_all();
    }).detach();
  }
  if (!shared_->answered.wait_for(held, limit, [&] { return shared_->answer.has_value(); })) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
    return unexpected("no answer within " + std::to_string(seconds) + " s");
  }
  Answer answer = std::move(*shared_->answer);
  shared_->answer.reset();
  return answer;
}

}  // namespace ovindra::secret_store
