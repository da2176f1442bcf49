#include "signaling/discovery/dns_message.hpp"

namespace ovindra::signaling::discovery::dns {

namespace {

constexpr std::size_t kMaxMessage = 9000;
constexpr std::size_t kMaxName = 255;
constexpr std::size_t kMaxLabel = 63;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool u8(std::uint8_t& out) {
    if (at_ + 1 > bytes_.size()) return false;
    out = bytes_[at_++];
    return true;
  }
  bool u16(std::uint16_t& out) {
    if (at_ + 2 > bytes_.size()) return false;
    out = static_cast<std::uint16_t>((bytes_[at_] << 8) | bytes_[at_ + 1]);
    at_ += 2;
    return true;
  }
  bool u32(std::uint32_t& out) {
    std::uint16_t high, low;
    if (!u16(high) || !u16(low)) return false;
    out = (std::uint32_t(high) << 16) | low;
    return true;
  }
  bool text(std::size_t length, std::string& out) {
    if (at_ + length > bytes_.size()) return false;
    out.assign(reinterpret_cast<const char*>(bytes_.data() + at_), length);
    at_ += length;
    return true;
  }

  // Follows compression pointers; each must point backwards, which also rules out loops.
  bool name(Name& out) {
    out.clear();
    std::size_t at = at_, total = 1, resume = 0;
    bool jumped = false;
    for (;;) {
      if (at >= bytes_.size()) return false;
      const std::uint8_t length = bytes_[at];
      if ((length & 0xC0) == 0xC0) {
        if (at + 2 > bytes_.size()) return false;
        const std::size_t target = ((length & 0x3F) << 8) | bytes_[at + 1];
        if (target >= at) return false;
        if (!jumped) resume = at + 2;
        jumped = true;
        at = target;
        continue;
      }
      if (length & 0xC0) return false;
      if (length == 0) {
        at_ = jumped ? resume : at + 1;
        return true;
      }
      total += length + 1;
      if (total > kMaxName || at + 1 + length > bytes_.size()) return false;
      out.emplace_back(reinterpret_cast<const char*>(bytes_.data() + at + 1), length);
      at += 1 + length;
    }
  }

  std::size_t at() const { return at_; }
  void skip_to(std::size_t at) { at_ = at; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

bool read_record(Reader& reader, Record& record) {
  std::uint16_t klass, length;
  if (!reader.name(record.name) || !reader.u16(record.type) || !reader.u16(klass) || !reader.u32(record.ttl) ||
      !reader.u16(length)) {
    return false;
  }
  record.cache_flush = klass & 0x8000;
  const std::size_t end = reader.at() + length;
  switch (record.type) {
    case kA: {
      AData a;
      if (length != 4 || !reader.u32(a.address)) return false;
      record.data = a;
      break;
    }
    case kPtr: {
      PtrData ptr;
      if (!reader.name(ptr.target) || reader.at() != end) return false;
      record.data = std::move(ptr);
      break;
    }
    case kSrv: {
      SrvData srv;
      if (!reader.u16(srv.priority) || !reader.u16(srv.weight) || !reader.u16(srv.port) || !reader.name(srv.target) ||
          reader.at() != end) {
        return false;
      }
      record.data = std::move(srv);
      break;
    }
    case kTxt: {
      TxtData txt;
      while (reader.at() < end) {
        std::uint8_t size;
        std::string entry;
        if (!reader.u8(size) || reader.at() + size > end || !reader.text(size, entry)) return false;
        if (!entry.empty()) txt.entries.push_back(std::move(entry));
      }
      record.data = std::move(txt);
      break;
    }
    default: {
      OtherData other;
      if (!reader.text(length, other.bytes)) return false;
      record.data = std::move(other);
    }
  }
  return reader.at() == end;
}

class Writer {
 public:
  void u8(std::uint8_t value) { bytes_.push_back(value); }
  void u16(std::uint16_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(value));
  }
  void u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value >> 16));
    u16(static_cast<std::uint16_t>(value));
  }
  void text(std::string_view value) { bytes_.insert(bytes_.end(), value.begin(), value.end()); }

  bool name(const Name& name) {
    std::size_t total = 1;
    for (const std::string& label : name) {
      total += label.size() + 1;
      if (label.empty() || label.size() > kMaxLabel || total > kMaxName) return false;
      u8(static_cast<std::uint8_t>(label.size()));
      text(label);
    }
    u8(0);
    return true;
  }

  std::size_t size() const { return bytes_.size(); }
  void patch_u16(std::size_t at, std::uint16_t value) {
    bytes_[at] = static_cast<std::uint8_t>(value >> 8);
    bytes_[at + 1] = static_cast<std::uint8_t>(value);
  }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

Expected<void, std::string> write_record(Writer& writer, const Record& record) {
  if (!writer.name(record.name)) return unexpected("the name " + name_text(record.name) + " is too long");
  writer.u16(record.type);
  writer.u16(static_cast<std::uint16_t>(kClassIn | (record.cache_flush ? 0x8000 : 0)));
  writer.u32(record.ttl);
  const std::size_t length_at = writer.size();
  writer.u16(0);
  bool fits = true;
  std::visit(
      [&](const auto& data) {
        using Data = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<Data, AData>) {
          writer.u32(data.address);
        } else if constexpr (std::is_same_v<Data, PtrData>) {
          fits = writer.name(data.target);
        } else if constexpr (std::is_same_v<Data, SrvData>) {
          writer.u16(data.priority);
          writer.u16(data.weight);
          writer.u16(data.port);
          fits = writer.name(data.target);
        } else if constexpr (std::is_same_v<Data, TxtData>) {
          for (const std::string& entry : data.entries) {
            if (entry.size() > 255) fits = false;
            if (!fits) return;
            writer.u8(static_cast<std::uint8_t>(entry.size()));
            writer.text(entry);
          }
          if (data.entries.empty()) writer.u8(0);  // a TXT record holds at least one string
        } else {
          writer.text(data.bytes);
        }
      },
      record.data);
  if (!fits) return unexpected("the record data of " + name_text(record.name) + " is too long");
  writer.patch_u16(length_at, static_cast<std::uint16_t>(writer.size() - length_at - 2));
  return {};
}

}  // namespace

Name name_from_text(std::string_view dotted) {
  Name name;
  while (!dotted.empty()) {
    const std::size_t dot = dotted.find('.');
    name.emplace_back(dotted.substr(0, dot));
    if (dot == std::string_view::npos) break;
    dotted.remove_prefix(dot + 1);
  }
  return name;
}

std::string name_text(const Name& name) {
  std::string text;
  for (const std::string& label : name) {
    text += label;
    text += '.';
  }
  return text.empty() ? "." : text;
}

bool same_name(const Name& a, const Name& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (std::size_t k = 0; k < a[i].size(); ++k) {
      if (lower(a[i][k]) != lower(b[i][k])) return false;
    }
  }
  return true;
}

Expected<Message, std::string> parse(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  Message message;
  std::uint16_t flags, questions, answers, authorities, additionals;
  if (!reader.u16(message.id) || !reader.u16(flags) || !reader.u16(questions) || !reader.u16(answers) ||
      !reader.u16(authorities) || !reader.u16(additionals)) {
    return unexpected(std::string("the message is shorter than its header"));
  }
  message.response = flags & 0x8000;
  for (std::uint16_t i = 0; i < questions; ++i) {
    Question question;
    std::uint16_t klass;
    if (!reader.name(question.name) || !reader.u16(question.type) || !reader.u16(klass)) {
      return unexpected(std::string("malformed question"));
    }
    question.unicast_response = klass & 0x8000;
    message.questions.push_back(std::move(question));
  }
  for (auto [count, section] : {std::pair{answers, &message.answers}, std::pair{authorities, &message.authorities},
                                std::pair{additionals, &message.additionals}}) {
    for (std::uint16_t i = 0; i < count; ++i) {
      Record record;
      if (!read_record(reader, record)) return unexpected(std::string("malformed record"));
      section->push_back(std::move(record));
    }
  }
  return message;
}

Expected<std::vector<std::uint8_t>, std::string> encode(const Message& message) {
  Writer writer;
  writer.u16(message.id);
  writer.u16(message.response ? 0x8400 : 0);  // a response is authoritative
  writer.u16(static_cast<std::uint16_t>(message.questions.size()));
  writer.u16(static_cast<std::uint16_t>(message.answers.size()));
  writer.u16(static_cast<std::uint16_t>(message.authorities.size()));
  writer.u16(static_cast<std::uint16_t>(message.additionals.size()));
  for (const Question& question : message.questions) {
    if (!writer.name(question.name)) return unexpected("the name " + name_text(question.name) + " is too long");
    writer.u16(question.type);
    writer.u16(static_cast<std::uint16_t>(kClassIn | (question.unicast_response ? 0x8000 : 0)));
  }
  for (const auto* section : {&message.answers, &message.authorities, &message.additionals}) {
    for (const Record& record : *section) OVINDRA_TRY(write_record(writer, record));
  }
  if (writer.size() > kMaxMessage) return unexpected(std::string("the message is too large"));
  return writer.take();
}

}  // namespace ovindra::signaling::discovery::dns
