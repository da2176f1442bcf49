/*
 * Decodes a decrypted RTCP compound packet into a list of messages. The entry point walks the
 * packets by their length fields, strips padding and hands each body to a parser chosen by packet
 * type, which may pick a further one by feedback format. The parsers append to one shared output
 * vector and return an error on truncated input, on which the caller drops the whole vector.
 * Bounds are checked before the reads, since the byte reader itself checks nothing.
 */
#include "rtc/rtcp/packets.hpp"

namespace ovindra::rtc::rtcp {
namespace {

constexpr std::uint8_t kSenderReport = 200;
constexpr std::uint8_t kReceiverReport = 201;
constexpr std::uint8_t kTransportFeedback = 205;  // RTPFB
constexpr std::uint8_t kPayloadFeedback = 206;    // PSFB

// Big-endian read of n bytes, at most 4. The caller must have made sure that at + n lies within b.
std::uint32_t read(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

using Parsed = Expected<void, std::string>;

// Each block takes 24 bytes. A count of zero still yields a report, with no blocks.
Parsed report_blocks(std::span<const std::uint8_t> body, std::size_t count, std::uint32_t sender, std::vector<Message>& out) {
  if (body.size() < count * 24) return unexpected(std::string("RTCP report blocks truncated"));
  ReceiverReport report{.sender_ssrc = sender, .blocks = {}};
  for (std::size_t i = 0; i < count; ++i) {
    const auto b = body.subspan(i * 24, 24);
    std::int32_t lost = static_cast<std::int32_t>(read(b, 5, 3));
    // For example, FF FF FE reads as 16777214 and becomes -2; duplicates can make the loss count
    // negative.
    if ((lost & 0x800000) != 0) lost -= 0x1000000;  // 24-bit two's complement
    report.blocks.push_back({.ssrc = read(b, 0, 4),
                             .fraction_lost = b[4],
                             .cumulative_lost = lost,
                             .highest_sequence = read(b, 8, 4),
                             .jitter = read(b, 12, 4),
                             .last_sr = read(b, 16, 4),
                             .delay_since_last_sr = read(b, 20, 4)});
  }
  out.emplace_back(std::move(report));
  return {};
}

Parsed transport_feedback(std::span<const std::uint8_t> fci, std::uint32_t sender, std::uint32_t media, std::vector<Message>& out) {
  if (fci.size() < 8) return unexpected(std::string("transport feedback truncated"));
  TransportFeedback feedback{.sender_ssrc = sender, .media_ssrc = media, .feedback_count = fci[7], .packets = {}};
  const auto base = static_cast<std::uint16_t>(read(fci, 0, 2));
  const std::size_t count = read(fci, 2, 2);
  std::int32_t reference = static_cast<std::int32_t>(read(fci, 4, 3));
  // The reference time is signed 24-bit as well, in units of 64 ms.
  if ((reference & 0x800000) != 0) reference -= 0x1000000;
  // Symbols: 0 not received, 1 small delta (1 byte), 2 large or negative delta (2 bytes).
  std::vector<std::uint8_t> symbols;
  symbols.reserve(count);
  std::size_t at = 8;
  // Expands the chunks to one symbol per packet. The last chunk may hold more symbols than are
  // left, so each branch also stops at count; the deltas start right after that chunk.
  while (symbols.size() < count) {
    if (at + 2 > fci.size()) return unexpected(std::string("transport feedback chunks truncated"));
    const auto chunk = read(fci, at, 2);
    at += 2;
    if ((chunk & 0x8000) == 0) {
      // Run length: 0x2005 is symbol 1 repeated 5 times.
      const auto symbol = static_cast<std::uint8_t>((chunk >> 13) & 3);
      const std::size_t run = chunk & 0x1FFF;
      for (std::size_t i = 0; i < run && symbols.size() < count; ++i) symbols.push_back(symbol);
    } else if ((chunk & 0x4000) == 0) {
      // Fourteen one-bit symbols, highest bit first, which can only say "not received" or "small
      // delta".
      for (int i = 13; i >= 0 && symbols.size() < count; --i) symbols.push_back(static_cast<std::uint8_t>((chunk >> i) & 1));
    } else {
      // Seven two-bit symbols, highest pair first.
      for (int i = 12; i >= 0 && symbols.size() < count; i -= 2) symbols.push_back(static_cast<std::uint8_t>((chunk >> i) & 3));
    }
  }
  std::int64_t arrival_us = static_cast<std::int64_t>(reference) * 64'000;
  feedback.packets.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The cast wraps the sequence number, so 65535 is followed by 0.
    TransportFeedback::Packet packet{.sequence = static_cast<std::uint16_t>(base + i), .arrival_us = std::nullopt};
    if (symbols[i] == 3) return unexpected(std::string("transport feedback has a reserved status"));
    if (symbols[i] != 0) {
      // The symbol's value is also the size of its delta in bytes.
      const std::size_t size = symbols[i];
      if (at + size > fci.size()) return unexpected(std::string("transport feedback deltas truncated"));
      std::int32_t delta = static_cast<std::int32_t>(read(fci, at, size));
      // Only two-byte deltas are signed; a one-byte delta covers 0 to 63.75 ms.
      if (size == 2 && (delta & 0x8000) != 0) delta -= 0x10000;
      at += size;
      // Deltas add up from one received packet to the next, in 250 us steps. With reference 10 and
      // a first delta of 4, the packet arrived at 640,000 + 1,000 = 641,000 us. Lost packets leave
      // the sum alone.
      arrival_us += static_cast<std::int64_t>(delta) * 250;
      packet.arrival_us = arrival_us;
    }
    feedback.packets.push_back(packet);
  }
  out.emplace_back(std::move(feedback));
  return {};
}

Parsed rtp_feedback(std::uint8_t format, std::span<const std::uint8_t> body, std::vector<Message>& out) {
  if (body.size() < 8) return unexpected(std::string("RTCP feedback truncated"));
  const auto sender = read(body, 0, 4);
  const auto media = read(body, 4, 4);
  const auto fci = body.subspan(8);
  if (format == 1) {
    Nack nack{.sender_ssrc = sender, .media_ssrc = media, .sequences = {}};
    for (std::size_t i = 0; i + 4 <= fci.size(); i += 4) {
      const auto pid = static_cast<std::uint16_t>(read(fci, i, 2));
      const auto blp = read(fci, i + 2, 2);
      nack.sequences.push_back(pid);
      for (unsigned bit = 0; bit < 16; ++bit) {
        // Bit 0 stands for the packet after pid: pid 100 with mask 0x0005 gives 100, 101 and 103.
        if ((blp >> bit) & 1) nack.sequences.push_back(static_cast<std::uint16_t>(pid + bit + 1));
      }
    }
    out.emplace_back(std::move(nack));
  } else if (format == 15) {
    return transport_feedback(fci, sender, media, out);
  }
  // Other formats are accepted without adding a message.
  return {};
}

Parsed payload_feedback(std::uint8_t format, std::span<const std::uint8_t> body, std::vector<Message>& out) {
  if (body.size() < 8) return unexpected(std::string("RTCP feedback truncated"));
  const auto sender = read(body, 0, 4);
  const auto fci = body.subspan(8);
  if (format == 1) {
    out.emplace_back(PictureLossIndication{.sender_ssrc = sender, .media_ssrc = read(body, 4, 4)});
  } else if (format == 4) {
    FullIntraRequest fir{.sender_ssrc = sender, .entries = {}};
    // Entries are 8 bytes, of which the last three are not read; a shorter remainder is ignored.
    for (std::size_t i = 0; i + 8 <= fci.size(); i += 8) fir.entries.push_back({.ssrc = read(fci, i, 4), .sequence = fci[i + 4]});
    out.emplace_back(std::move(fir));
  } else if (format == 15 && fci.size() >= 8 && read(fci, 0, 4) == 0x52454D42) {  // "REMB"
    const std::size_t count = fci[4];
    if (fci.size() < 8 + 4 * count) return unexpected(std::string("REMB truncated"));
    // The exponent is the top 6 bits of this byte; its low 2 bits begin the 18-bit mantissa.
    const unsigned exponent = fci[5] >> 2;
    const std::uint64_t mantissa = read(fci, 5, 3) & 0x3FFFF;
    // An 18-bit mantissa shifted by up to 46 still fits 64 bits; larger exponents saturate.
    // Exponent 3 with mantissa 125,000 gives 1,000,000 bit/s.
    Remb remb{.sender_ssrc = sender, .bitrate_bps = exponent > 46 ? UINT64_MAX : mantissa << exponent, .ssrcs = {}};
    for (std::size_t i = 0; i < count; ++i) remb.ssrcs.push_back(read(fci, 8 + 4 * i, 4));
    out.emplace_back(std::move(remb));
  }
  return {};
}

}  // namespace

Expected<std::vector<Message>, std::string> parse_compound(std::span<const std::uint8_t> bytes) {
  std::vector<Message> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) return unexpected(std::string("RTCP header truncated"));
    const auto header = bytes.subspan(at, 4);
    if ((header[0] >> 6) != 2) return unexpected(std::string("RTCP version is not 2"));
    // The field counts 32-bit words minus one, so 6 means 28 bytes. The result is at least 4,
    // which keeps the loop moving and length - 4 from underflowing.
    const std::size_t length = 4 * (read(header, 2, 2) + 1);
    if (length > bytes.size() - at) return unexpected(std::string("RTCP packet longer than the datagram"));
    auto body = bytes.subspan(at + 4, length - 4);
    if ((header[0] & 0x20) != 0) {
      // The last byte tells how many bytes to strip, itself included, so zero is invalid.
      const std::size_t padding = body.empty() ? 0 : body.back();
      if (padding == 0 || padding > body.size()) return unexpected(std::string("RTCP padding invalid"));
      body = body.first(body.size() - padding);
    }
    // These five bits are the block count in reports and the format in feedback packets.
    const std::uint8_t count = header[0] & 0x1F;
    const std::uint8_t type = header[1];
    if (type == kSenderReport || type == kReceiverReport) {
      // A sender report has 20 bytes of sender info after the SSRC. They are skipped, and its
      // blocks come out as a ReceiverReport too.
      const std::size_t skip = type == kSenderReport ? 24 : 4;
      if (body.size() < skip) return unexpected(std::string("RTCP report truncated"));
      OVINDRA_TRY(report_blocks(body.subspan(skip), count, read(body, 0, 4), out));
    } else if (type == kTransportFeedback) {
      OVINDRA_TRY(rtp_feedback(count, body, out));
    } else if (type == kPayloadFeedback) {
      OVINDRA_TRY(payload_feedback(count, body, out));
    }
    at += length;
  }
  return out;
}

}  // namespace ovindra::rtc::rtcp
