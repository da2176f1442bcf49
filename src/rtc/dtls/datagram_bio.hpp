#pragma once
// A BIO that keeps datagrams whole: each read takes one received datagram, each write is one
// datagram to send. (A memory BIO would merge the flights OpenSSL writes.)

#include <openssl/bio.h>

#include <deque>

#include "rtc/types.hpp"

namespace ovindra::rtc::dtls {

struct DatagramQueues {
  std::deque<Bytes> inbound;
  std::deque<Bytes> outbound;
};

// The queues must outlive the BIO.
BIO* new_datagram_bio(DatagramQueues& queues);

}  // namespace ovindra::rtc::dtls
