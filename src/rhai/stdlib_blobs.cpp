// The standard package for BLOBs: byte buffers with numbers and text written into them.
#include <cstring>

#include "rhai/interpreter_internal.hpp"
#include "rhai/stdlib_internal.hpp"

namespace velto::rhai {
namespace {

std::uint8_t byte_of(const Dynamic& v) { return static_cast<std::uint8_t>(v.as_int() & 0xFF); }

Dynamic byte_value(std::uint8_t b) { return Dynamic(static_cast<std::int64_t>(b)); }

// The bytes [from, to) that a (start, count) pair or a range selects.
void window_of(Dynamic** args, int at, std::size_t size, std::size_t& from, std::size_t& to) {
  if (ARG(at).is_range()) {
    range_window(*static_cast<RangeObject*>(ARG(at).heap()), size, from, to);
  } else {
    clamp_window(ARG(at).as_int(), ARG(at + 1).as_int(), size, from, to);
  }
}

// Little- or big-endian numbers of up to eight bytes; missing bytes count as zeros.
std::uint64_t read_bytes(const Blob& bytes, std::size_t from, std::size_t to, bool little) {
  std::size_t n = std::min<std::size_t>(to - from, 8);
  std::uint64_t value = 0;
  for (std::size_t k = 0; k < n; ++k) {
    std::uint64_t b = bytes[from + k];
    value |= little ? b << (8 * k) : b << (8 * (7 - k));
  }
  return value;
}

void write_bytes(Blob& bytes, std::size_t from, std::size_t to, std::uint64_t value, bool little) {
  std::size_t n = std::min<std::size_t>(to - from, 8);
  for (std::size_t k = 0; k < n; ++k) {
    bytes[from + k] = static_cast<std::uint8_t>(little ? value >> (8 * k) : value >> (8 * (7 - k)));
  }
}

std::uint64_t bits_of(const Dynamic& v) {
  if (v.is_int()) return static_cast<std::uint64_t>(v.as_int());
  double d = v.as_float();
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

Dynamic parse_int(Dynamic** args, bool little) {
  const Blob& bytes = ARG(0).as_blob();
  std::size_t from, to;
  window_of(args, 1, bytes.size(), from, to);
  // Fewer than eight bytes read as if zeros followed them (big-endian: the low-order bytes).
  return Dynamic(static_cast<std::int64_t>(read_bytes(bytes, from, to, little)));
}

Dynamic parse_float(Dynamic** args, bool little) {
  const Blob& bytes = ARG(0).as_blob();
  std::size_t from, to;
  window_of(args, 1, bytes.size(), from, to);
  std::uint64_t bits = read_bytes(bytes, from, to, little);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return Dynamic(d);
}

Dynamic write_number(Dynamic** args, bool little, int value_at) {
  Dynamic value = ARG(value_at);
  Blob& bytes = ARG(0).blob_mut();
  std::size_t from, to;
  window_of(args, 1, bytes.size(), from, to);
  // Fewer than eight bytes take the first ones of the value's byte order; the rest are dropped.
  write_bytes(bytes, from, to, bits_of(value), little);
  return Dynamic();
}

Dynamic write_text(Dynamic** args, int text_at, bool ascii_only) {
  std::string text = ARG(text_at).as_string();
  Blob& bytes = ARG(0).blob_mut();
  std::size_t from, to;
  window_of(args, 1, bytes.size(), from, to);
  std::size_t k = from;
  for (unsigned char c : text) {
    if (k >= to) break;
    if (ascii_only && c >= 0x80) continue;
    bytes[k++] = c;
  }
  return Dynamic();
}

Dynamic take_bytes(Blob& bytes, std::size_t from, std::size_t to) {
  Blob removed(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
  return Dynamic::blob(std::move(removed));
}

// Replaces the bytes that a window selects by the BLOB at `replacement_at`.
Dynamic splice(Dynamic** args, int replacement_at) {
  Dynamic replacement = ARG(replacement_at);
  Blob& bytes = ARG(0).blob_mut();
  std::size_t from, to;
  window_of(args, 1, bytes.size(), from, to);
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(from), replacement.as_blob().begin(),
               replacement.as_blob().end());
  return Dynamic();
}

}  // namespace

void register_blobs(Registry& r) {
  r.add("blob", {}, [](Interpreter&, Dynamic**, Position) { return Dynamic::blob({}); });
  r.add("blob", {K::Int}, [](Interpreter& in, Dynamic** args, Position pos) {
    std::int64_t n = std::max<std::int64_t>(0, ARG(0).as_int());
    in.check_array_size(static_cast<std::uint64_t>(n), pos);
    return Dynamic::blob(Blob(static_cast<std::size_t>(n), 0));
  });
  r.add("blob", {K::Int, K::Int}, [](Interpreter& in, Dynamic** args, Position pos) {
    std::int64_t n = std::max<std::int64_t>(0, ARG(0).as_int());
    in.check_array_size(static_cast<std::uint64_t>(n), pos);
    return Dynamic::blob(Blob(static_cast<std::size_t>(n), byte_of(ARG(1))));
  });
  r.add("to_blob", {K::Str}, [](Interpreter&, Dynamic** args, Position) {
    const std::string& s = ARG(0).as_string();
    return Dynamic::blob(Blob(s.begin(), s.end()));
  });
  r.add("as_string", {K::Blob},
        [](Interpreter&, Dynamic** args, Position) { return Dynamic(utf8_text(ARG(0).as_blob())); });
  r.add("to_array", {K::Blob}, [](Interpreter&, Dynamic** args, Position) {
    Array out;
    for (std::uint8_t b : ARG(0).as_blob()) out.push_back(byte_value(b));
    return Dynamic(std::move(out));
  });
  r.add("len", {K::Blob}, [](Interpreter&, Dynamic** args, Position) {
    return Dynamic(static_cast<std::int64_t>(ARG(0).as_blob().size()));
  });
  r.add("is_empty", {K::Blob},
        [](Interpreter&, Dynamic** args, Position) { return Dynamic(ARG(0).as_blob().empty()); });
  r.add("get", {K::Blob, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    const Blob& bytes = ARG(0).as_blob();
    std::size_t i;
    return normalize_index(ARG(1).as_int(), bytes.size(), i) ? byte_value(bytes[i]) : Dynamic(std::int64_t{0});
  });
  r.add("set", {K::Blob, K::Int, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    std::size_t i;
    if (normalize_index(ARG(1).as_int(), ARG(0).as_blob().size(), i)) ARG(0).blob_mut()[i] = byte_of(ARG(2));
    return Dynamic();
  });
  for (const char* name : {"push", "append"}) {
    r.add(name, {K::Blob, K::Int}, [](Interpreter&, Dynamic** args, Position) {
      std::uint8_t b = byte_of(ARG(1));
      ARG(0).blob_mut().push_back(b);
      return Dynamic();
    });
  }
  r.add("append", {K::Blob, K::Blob}, [](Interpreter&, Dynamic** args, Position) {
    Dynamic extra = ARG(1);
    Blob& bytes = ARG(0).blob_mut();
    bytes.insert(bytes.end(), extra.as_blob().begin(), extra.as_blob().end());
    return Dynamic();
  });
  r.add("append", {K::Blob, K::Str}, [](Interpreter&, Dynamic** args, Position) {
    std::string text = ARG(1).as_string();
    Blob& bytes = ARG(0).blob_mut();
    bytes.insert(bytes.end(), text.begin(), text.end());
    return Dynamic();
  });
  r.add("insert", {K::Blob, K::Int, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    std::uint8_t b = byte_of(ARG(2));
    Blob& bytes = ARG(0).blob_mut();
    std::size_t at = clamp_position(ARG(1).as_int(), bytes.size());
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), b);
    return Dynamic();
  });
  r.add("pop", {K::Blob}, [](Interpreter&, Dynamic** args, Position) {
    if (ARG(0).as_blob().empty()) return Dynamic(std::int64_t{0});
    Blob& bytes = ARG(0).blob_mut();
    std::uint8_t b = bytes.back();
    bytes.pop_back();
    return byte_value(b);
  });
  r.add("shift", {K::Blob}, [](Interpreter&, Dynamic** args, Position) {
    if (ARG(0).as_blob().empty()) return Dynamic(std::int64_t{0});
    Blob& bytes = ARG(0).blob_mut();
    std::uint8_t b = bytes.front();
    bytes.erase(bytes.begin());
    return byte_value(b);
  });
  r.add("remove", {K::Blob, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    std::size_t i;
    if (!normalize_index(ARG(1).as_int(), ARG(0).as_blob().size(), i)) return Dynamic(std::int64_t{0});
    Blob& bytes = ARG(0).blob_mut();
    std::uint8_t b = bytes[i];
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(i));
    return byte_value(b);
  });
  r.add("reverse", {K::Blob}, [](Interpreter&, Dynamic** args, Position) {
    Blob& bytes = ARG(0).blob_mut();
    std::reverse(bytes.begin(), bytes.end());
    return Dynamic();
  });
  r.add("clear", {K::Blob}, [](Interpreter&, Dynamic** args, Position) {
    ARG(0).blob_mut().clear();
    return Dynamic();
  });
  r.add("contains", {K::Blob, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    const Blob& bytes = ARG(0).as_blob();
    std::int64_t v = ARG(1).as_int();
    return Dynamic(v >= 0 && v < 256 &&
                   std::find(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(v)) != bytes.end());
  });
  r.add("pad", {K::Blob, K::Int, K::Int}, [](Interpreter& in, Dynamic** args, Position pos) {
    std::int64_t n = ARG(1).as_int();
    if (n > static_cast<std::int64_t>(ARG(0).as_blob().size())) {
      in.check_array_size(static_cast<std::uint64_t>(n), pos);
      std::uint8_t b = byte_of(ARG(2));
      ARG(0).blob_mut().resize(static_cast<std::size_t>(n), b);
    }
    return Dynamic();
  });
  r.add("truncate", {K::Blob, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    std::int64_t n = std::max<std::int64_t>(0, ARG(1).as_int());
    if (static_cast<std::size_t>(n) < ARG(0).as_blob().size()) ARG(0).blob_mut().resize(static_cast<std::size_t>(n));
    return Dynamic();
  });
  r.add("chop", {K::Blob, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    std::int64_t n = std::max<std::int64_t>(0, ARG(1).as_int());
    std::size_t size = ARG(0).as_blob().size();
    if (static_cast<std::size_t>(n) < size) {
      Blob& bytes = ARG(0).blob_mut();
      bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size - static_cast<std::size_t>(n)));
    }
    return Dynamic();
  });
  r.add("split", {K::Blob, K::Int}, [](Interpreter&, Dynamic** args, Position) {
    Blob& bytes = ARG(0).blob_mut();
    std::size_t at = clamp_position(ARG(1).as_int(), bytes.size());
    return take_bytes(bytes, at, bytes.size());
  });
  for (auto kinds : {std::initializer_list<K>{K::Blob, K::Int}, {K::Blob, K::Int, K::Int}, {K::Blob, K::Range}}) {
    bool single = kinds.size() == 2 && *(kinds.begin() + 1) == K::Int;
    if (single) {
      r.add("extract", kinds, [](Interpreter&, Dynamic** args, Position) {
        const Blob& bytes = ARG(0).as_blob();
        std::size_t from = clamp_position(ARG(1).as_int(), bytes.size());
        return Dynamic::blob(Blob(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end()));
      });
      continue;
    }
    r.add("extract", kinds, [](Interpreter&, Dynamic** args, Position) {
      const Blob& bytes = ARG(0).as_blob();
      std::size_t from, to;
      window_of(args, 1, bytes.size(), from, to);
      return Dynamic::blob(
          Blob(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to)));
    });
    r.add("drain", kinds, [](Interpreter&, Dynamic** args, Position) {
      Blob& bytes = ARG(0).blob_mut();
      std::size_t from, to;
      window_of(args, 1, bytes.size(), from, to);
      return take_bytes(bytes, from, to);
    });
    r.add("retain", kinds, [](Interpreter&, Dynamic** args, Position) {
      Blob& bytes = ARG(0).blob_mut();
      std::size_t from, to;
      window_of(args, 1, bytes.size(), from, to);
      Blob removed(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(from));
      removed.insert(removed.end(), bytes.begin() + static_cast<std::ptrdiff_t>(to), bytes.end());
      bytes = Blob(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
      return Dynamic::blob(std::move(removed));
    });
    r.add("parse_le_int", kinds, [](Interpreter&, Dynamic** args, Position) { return parse_int(args, true); });
    r.add("parse_be_int", kinds, [](Interpreter&, Dynamic** args, Position) { return parse_int(args, false); });
    r.add("parse_le_float", kinds, [](Interpreter&, Dynamic** args, Position) { return parse_float(args, true); });
    r.add("parse_be_float", kinds, [](Interpreter&, Dynamic** args, Position) { return parse_float(args, false); });
  }
  for (K value : {K::Int, K::Float}) {
    r.add("write_le", {K::Blob, K::Int, K::Int, value},
          [](Interpreter&, Dynamic** args, Position) { return write_number(args, true, 3); });
    r.add("write_be", {K::Blob, K::Int, K::Int, value},
          [](Interpreter&, Dynamic** args, Position) { return write_number(args, false, 3); });
    r.add("write_le", {K::Blob, K::Range, value},
          [](Interpreter&, Dynamic** args, Position) { return write_number(args, true, 2); });
    r.add("write_be", {K::Blob, K::Range, value},
          [](Interpreter&, Dynamic** args, Position) { return write_number(args, false, 2); });
  }
  for (const char* name : {"write", "write_utf8"}) {
    r.add(name, {K::Blob, K::Int, K::Int, K::Str},
          [](Interpreter&, Dynamic** args, Position) { return write_text(args, 3, false); });
    r.add(name, {K::Blob, K::Range, K::Str},
          [](Interpreter&, Dynamic** args, Position) { return write_text(args, 2, false); });
  }
  r.add("write_ascii", {K::Blob, K::Int, K::Int, K::Str},
        [](Interpreter&, Dynamic** args, Position) { return write_text(args, 3, true); });
  r.add("write_ascii", {K::Blob, K::Range, K::Str},
        [](Interpreter&, Dynamic** args, Position) { return write_text(args, 2, true); });
  r.add("splice", {K::Blob, K::Int, K::Int, K::Blob},
        [](Interpreter&, Dynamic** args, Position) { return splice(args, 3); });
  r.add("splice", {K::Blob, K::Range, K::Blob}, [](Interpreter&, Dynamic** args, Position) { return splice(args, 2); });
}

}  // namespace velto::rhai
