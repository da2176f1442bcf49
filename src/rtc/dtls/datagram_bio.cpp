/*
 * Implements an OpenSSL BIO over two datagram queues: a write appends one entry to outbound, a
 * read takes one from the front of inbound. The BIO holds a bare pointer to the queues, and all
 * such BIOs share one method table.
 */
#include "rtc/dtls/datagram_bio.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace ovindra::rtc::dtls {

namespace {

DatagramQueues& queues_of(BIO* bio) { return *static_cast<DatagramQueues*>(BIO_get_data(bio)); }

int write_datagram(BIO* bio, const char* data, int length) {
  if (length < 0) return -1;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  queues_of(bio).outbound.emplace_back(bytes, bytes + length);
  return length;
}

int read_datagram(BIO* bio, char* out, int capacity) {
  auto& inbound = queues_of(bio).inbound;
  // A retry flag left from an earlier empty read would otherwise still be set after this one.
  BIO_clear_retry_flags(bio);
  if (inbound.empty()) {
    // Tells OpenSSL that there is nothing yet, rather than that the stream has ended or failed.
    BIO_set_retry_read(bio);
    return -1;
  }
  // A datagram longer than OpenSSL's buffer cannot be a record it accepts: the rest is dropped.
  const auto length = std::min<std::size_t>(inbound.front().size(), static_cast<std::size_t>(std::max(capacity, 0)));
  std::memcpy(out, inbound.front().data(), length);
  inbound.pop_front();
  return static_cast<int>(length);
}

long control(BIO* bio, int command, long, void*) {
  switch (command) {
    // OpenSSL flushes after writing a flight and takes a result of 0 as failure, though nothing is
    // buffered here.
    case BIO_CTRL_FLUSH: return 1;
    // Counts the front datagram only, since one read never goes beyond it.
    case BIO_CTRL_PENDING: return queues_of(bio).inbound.empty() ? 0 : static_cast<long>(queues_of(bio).inbound.front().size());
    case BIO_CTRL_WPENDING: return 0;
    default: return 0;  // no MTU queries, no peer address, no socket timeouts: the caller owns those
  }
}

int create(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* datagram_method() {
  static BIO_METHOD* method = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "rtc datagrams");
    BIO_meth_set_write(method, write_datagram);
    BIO_meth_set_read(method, read_datagram);
    BIO_meth_set_ctrl(method, control);
    BIO_meth_set_create(method, create);
  });
  return method;
}

}  // namespace

BIO* new_datagram_bio(DatagramQueues& queues) {
  BIO* bio = BIO_new(datagram_method());
  if (bio) BIO_set_data(bio, &queues);
  return bio;
}

}  // namespace ovindra::rtc::dtls
