/*
 * Turns the record of a search into checksummed text and back, and holds the record of a running
 * search between writes. state_text puts the items down in a fixed order through the put_ helpers
 * and read_body takes them up in that order through Reader, so a change on one side needs its
 * match on the other. parse_state settles header and checksum before it looks at an item, and
 * hands back an empty record on failure. StateKeeper gathers results in memory and passes them
 * through state_text when asked to write. One hash serves both the checksum and the digests of
 * input files.
 */
#include "optimize/search_state.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <iterator>
#include <sstream>

#include "core/input_source.h"
#include "optimize/result_file.h"

const char kStateFile[] = "pulsegrape.state";

namespace {

// parse_state compares this whole line, number included, so a text whose first line differs is
// refused before its items are looked at.
const char kHeader[] = "pulsegrape search state 2";

// FNV-1a's offset basis: the hash of no bytes.
constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;

// FNV-1a over `size` bytes, going on from `h` (kFnvBasis for the first
// bytes), so that a file's digest is made a chunk at a time.
std::uint64_t fnv1a(const char* data, std::size_t size,
                    std::uint64_t h = kFnvBasis) {
  for (std::size_t k = 0; k < size; ++k) {
    // Without the cast a byte of 0x80 or above could be sign-extended where char is signed: 0xff
    // would flip all 64 bits of the hash instead of the low eight.
    h ^= static_cast<unsigned char>(data[k]);
    // The product wraps modulo 2^64, as unsigned arithmetic does and the hash requires.
    h *= 1099511628211ull;
  }
  return h;
}

std::string hex16(std::uint64_t v) {
  // Sixteen digits and the terminating zero. Leading zeros are kept, since read_body refuses a
  // digest of any other length.
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016" PRIx64, v);
  return buffer;
}

// A double as hexadecimal floating point: read back to the same bits.
std::string exact(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%a", v);
  return buffer;
}

// A value kept on one line: a backslash and a line break escaped.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The backslash is doubled so that a backslash followed by the letter n in the text stays
    // distinct from an escaped line break.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Undoes escaped. A backslash at the very end, or before anything but a backslash or n, gives
// false, with `out` holding the part decoded so far.
bool unescaped(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '\\') {
      out += text[k];
      continue;
    }
    // Steps onto the character after the backslash; the loop's own increment then passes it, so
    // the pair is consumed as one.
    if (++k == text.size()) return false;
    if (text[k] == '\\') {
      out += '\\';
    } else if (text[k] == 'n') {
      out += '\n';
    } else {
      return false;
    }
  }
  return true;
}

// The count goes first so that read_point knows how many numbers to expect; an empty point is the
// single word 0. The caller writes the space before and the line break after.
void put_point(std::ostringstream& out, const std::vector<double>& x) {
  out << x.size();
  for (double v : x) out << " " << exact(v);
}

void put_pool(std::ostringstream& out, const char* name,
              const ElitePool& pool) {
  // Capacity is written beside the size because a pool that is not yet full must come back with
  // its room to grow.
  out << name << " " << pool.capacity() << " " << pool.size() << "\n";
  for (const ElitePool::Elite& e : pool.elites()) {
    out << "elite " << exact(e.value) << " ";
    put_point(out, e.x);
    out << "\n";
  }
}

void put_step(std::ostringstream& out, const char* name, const HopStep& s) {
  // These four values, in this order, are the constructor arguments with which read_step rebuilds
  // the step.
  out << name << " " << exact(s.start()) << " " << exact(s.largest()) << " "
      << exact(s.fraction()) << " " << s.idle() << "\n";
}

void put_hops(std::ostringstream& out, const HopRecord& h) {
  const HopState& s = h.state;
  out << "hops " << s.index << " " << s.idle << " " << s.chain_idle << " "
      << exact(s.best_hops_best) << "\n"
      << "summary " << s.summary.hops << " " << s.summary.gains << " "
      << s.summary.last_gain << " " << s.summary.chains << " ";
  put_point(out, s.summary.chain_bests);
  out << "\n";
  put_step(out, "step", s.step);
  put_step(out, "best-step", s.best_step);
  put_pool(out, "chain", s.chain);
  put_pool(out, "pool", h.pool);
  out << "tally ";
  put_point(out, h.tally.values());
  out << "\n";
}

}  // namespace

std::string state_text(const SearchRecord& r) {
  std::ostringstream out;
  out << kHeader << "\n";
  for (const auto& [name, value] : r.options) {
    out << "option " << name << " " << escaped(value) << "\n";
  }
  for (const auto& [name, digest] : r.inputs) {
    // The digest comes before the name because it has no spaces, while a name may: the name is
    // then simply the rest of the line.
    out << "input " << digest << " " << escaped(name) << "\n";
  }
  // The isa value is neither escaped nor quoted and is read back with >>, so it has to be a single
  // word.
  out << "isa " << r.isa << "\n"
      << "seconds " << exact(r.seconds) << "\n"
      << "searches " << r.searches << "\n";
  for (const auto& [index, end] : r.first_ends) {
    out << "end " << index << " " << exact(end.value) << " ";
    put_point(out, end.x);
    out << "\n";
  }
  if (r.hops) put_hops(out, *r.hops);
  const std::string body = out.str();
  // The checksum covers everything before its own line, the header included.
  return body + "checksum " + hex16(fnv1a(body.data(), body.size())) + "\n";
}

namespace {

// Reads the lines of a state file in order; every read checks what it
// finds and a failed one leaves the reader failed.
class Reader {
 public:
  explicit Reader(const std::string& body) : in_(body) { next(); }
  // Whether the current line starts with `word`.
  bool at(const char* word) {
    std::istringstream line(line_);
    std::string first;
    // The whole first word is compared, so "step" does not match a "best-step" line. Nothing is
    // consumed: a caller may ask for one item, then for another.
    return more_ && (line >> first) && first == word;
  }
  // The current line, known to start with `word`: its rest.
  std::istringstream take(const char* word) {
    // Cuts off the length of `word` without looking at it, so at() must have succeeded first; a
    // line shorter than the word would make substr throw. The rest is copied before next()
    // overwrites line_.
    std::istringstream line(line_.substr(std::string(word).size()));
    next();
    return line;
  }
  // Whether every line has been taken.
  bool finished() const { return !more_; }

 private:
  void next() {
    more_ = static_cast<bool>(std::getline(in_, line_));
    // getline leaves the string untouched when the stream had already reached its end, so the last
    // line could otherwise linger here.
    if (!more_) line_.clear();
  }
  std::istringstream in_;
  std::string line_;
  bool more_ = false;
};

bool read_double(std::istream& in, double& v) {
  std::string word;
  // The number is taken as a word and given to strtod, which reads the hexadecimal form;
  // extracting a double straight from a stream does not do so dependably.
  if (!(in >> word)) return false;
  char* end = nullptr;
  v = std::strtod(word.c_str(), &end);
  // The whole word must be used up, so trailing letters fail. Infinities pass, as the value of an
  // end may be one; NaN does not.
  return end == word.c_str() + word.size() && !std::isnan(v);
}

bool read_point(std::istream& in, std::vector<double>& x) {
  std::size_t n = 0;
  // The limit of 2^26 numbers, 512 MiB of doubles, is checked before memory is requested for them.
  if (!(in >> n) || n > (std::size_t{1} << 26)) return false;
  x.assign(n, 0.0);
  for (double& v : x) {
    if (!read_double(in, v)) return false;
  }
  return true;
}

bool at_end(std::istream& in) {
  std::string rest;
  return !(in >> rest);
}

bool read_pool(Reader& r, const char* name, std::optional<ElitePool>& pool) {
  if (!r.at(name)) return false;
  std::istringstream line = r.take(name);
  int capacity = 0, count = 0;
  // A negative count has to be refused here, as the cast to size_t below would turn it into a huge
  // one.
  if (!(line >> capacity >> count) || !at_end(line) || count < 0 ||
      count > capacity) {
    return false;
  }
  std::vector<ElitePool::Elite> elites(static_cast<std::size_t>(count));
  for (ElitePool::Elite& e : elites) {
    if (!r.at("elite")) return false;
    std::istringstream el = r.take("elite");
    if (!read_double(el, e.value) || !read_point(el, e.x) || !at_end(el)) {
      return false;
    }
  }
  pool.emplace(capacity, std::move(elites));
  return true;
}

bool read_step(Reader& r, const char* name, HopStep& step) {
  if (!r.at(name)) return false;
  std::istringstream line = r.take(name);
  double start = 0, largest = 0, fraction = 0;
  int idle = 0;
  if (!read_double(line, start) || !read_double(line, largest) ||
      !read_double(line, fraction) || !(line >> idle) || !at_end(line)) {
    return false;
  }
  step = HopStep(start, largest, fraction, idle);
  return true;
}

bool read_hops(Reader& r, SearchRecord& record) {
  // Only a starting object: each field that put_hops writes is overwritten below from the text.
  HopState s = hop_start(HopPlan{}, ElitePool(0));
  {
    std::istringstream line = r.take("hops");
    if (!(line >> s.index >> s.idle >> s.chain_idle) ||
        !read_double(line, s.best_hops_best) || !at_end(line)) {
      return false;
    }
  }
  if (!r.at("summary")) return false;
  {
    std::istringstream line = r.take("summary");
    HopSummary& m = s.summary;
    if (!(line >> m.hops >> m.gains >> m.last_gain >> m.chains) ||
        !read_point(line, m.chain_bests) || !at_end(line)) {
      return false;
    }
  }
  std::optional<ElitePool> chain, pool;
  // The order of these calls is the order of the lines in the text: || runs them left to right and
  // stops at the first that fails.
  if (!read_step(r, "step", s.step) || !read_step(r, "best-step", s.best_step) ||
      !read_pool(r, "chain", chain) || !read_pool(r, "pool", pool) ||
      !r.at("tally")) {
    return false;
  }
  std::istringstream line = r.take("tally");
  std::vector<double> values;
  if (!read_point(line, values) || !at_end(line)) return false;
  s.chain = *chain;
  record.hops.emplace(HopRecord{s, *pool, OptimaTally(std::move(values))});
  return true;
}

// A line "<word> <key> <escaped text>": the key and the text unescaped.
bool read_keyed(Reader& r, const char* word, std::string& key,
                std::string& text) {
  std::istringstream line = r.take(word);
  std::string rest;
  line >> key;
  std::getline(line, rest);
  // Removes just the one separating space, so a text that itself begins with spaces keeps them.
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  return !key.empty() && unescaped(rest, text);
}

bool read_body(Reader& r, SearchRecord& record) {
  std::string key, text;
  while (r.at("option")) {
    if (!read_keyed(r, "option", key, text)) return false;
    record.options.emplace_back(key, text);
  }
  while (r.at("input")) {
    if (!read_keyed(r, "input", key, text) || key.size() != 16) return false;
    // The line has the digest first, the record the name first, hence the swap.
    record.inputs.emplace_back(text, key);
  }
  if (!r.at("isa")) return false;
  r.take("isa") >> record.isa;
  if (!r.at("seconds")) return false;
  std::istringstream seconds = r.take("seconds");
  if (!read_double(seconds, record.seconds) || !r.at("searches")) return false;
  std::istringstream searches = r.take("searches");
  if (!(searches >> record.searches) || record.searches < 0) return false;
  while (r.at("end")) {
    std::istringstream line = r.take("end");
    std::pair<int, SearchEnd> e;
    // The text does not store this flag; an end line itself stands for a search that ran.
    e.second.ran = true;
    // The number must lie in 0 ... searches - 1, which is why the searches line has to come before
    // the end lines.
    if (!(line >> e.first) || e.first < 0 || e.first >= record.searches ||
        !read_double(line, e.second.value) || !read_point(line, e.second.x) ||
        !at_end(line)) {
      return false;
    }
    record.first_ends.push_back(std::move(e));
  }
  if (r.at("hops") && !read_hops(r, record)) return false;
  // Lines left over, such as an unknown item or one out of order, make the body unreadable.
  return r.finished();
}

}  // namespace

bool parse_state(const std::string& text, SearchRecord& record,
                 std::string& problem) {
  record = SearchRecord{};
  const std::string header = std::string(kHeader) + "\n";
  // Tested before the checksum so that some other file is reported as such and not as damaged. A
  // text shorter than the header compares unequal.
  if (text.compare(0, header.size(), header) != 0) {
    problem = "not a state file of this version of pulsegrape";
    return false;
  }
  // The last occurrence is taken, as an option's value or a file name may contain the same word.
  const std::size_t tail = text.rfind("checksum ");
  const std::string expected =
      tail == std::string::npos
          ? ""
          : "checksum " + hex16(fnv1a(text.data(), tail)) + "\n";
  // Compares through to the end of the text, so a missing final line break or anything appended is
  // refused too.
  if (tail == std::string::npos || text.compare(tail, std::string::npos,
                                                expected) != 0) {
    problem = "damaged (cut short or changed: its checksum does not match)";
    return false;
  }
  // `tail` cannot lie inside the header, which does not contain the word, so the length does not
  // go below zero.
  Reader reader(text.substr(header.size(), tail - header.size()));
  if (!read_body(reader, record)) {
    // Drops the items read before the one that failed.
    record = SearchRecord{};
    problem = "damaged (an item it should hold is missing or unreadable)";
    return false;
  }
  return true;
}

namespace {

// The digest of a stream's bytes, read a chunk at a time (an input may be
// larger than the memory it is worth); none where a read fails part-way.
std::optional<std::string> stream_digest(std::istream& in) {
  std::uint64_t h = kFnvBasis;
  if (!read_chunks(in, [&h](const char* bytes, std::size_t size) {
        h = fnv1a(bytes, size, h);
      })) {
    return std::nullopt;
  }
  return hex16(h);
}

}  // namespace

std::optional<std::string> file_digest(const std::string& path) {
  return input_source().reduce(path, stream_digest);
}

StateKeeper::StateKeeper(std::string path, double every, SearchRecord record)
    : path_(std::move(path)),
      every_(every),
      record_(std::move(record)),
      last_(std::chrono::steady_clock::now()) {}

void StateKeeper::search_ended(int index, const SearchEnd& end) {
  // Ends are appended in the order reported, not by number, and repeats are not looked for: report
  // a search once.
  record_.first_ends.emplace_back(index, end);
}

void StateKeeper::hops_at(const HopState& state, const ElitePool& pool,
                          const OptimaTally& tally) {
  // Replaces the hop phase kept before, so the text holds just the latest one.
  record_.hops.emplace(HopRecord{state, pool, tally});
}

bool StateKeeper::due() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                       last_)
             .count() >= every_;
}

bool StateKeeper::write(double seconds, std::string& error) {
  record_.seconds = seconds;
  // Set before the outcome is known: after a failed write, due() still waits the full interval
  // before it asks for another.
  last_ = std::chrono::steady_clock::now();
  return write_file_whole(path_, state_text(record_), error);
}
