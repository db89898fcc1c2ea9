/*
 * Checks that a search state survives the trip to text and back exactly, that altered text is
 * refused, and that the keeper and the file digest work on real files. full_record supplies the
 * state for the first three tests, filled with values that are awkward to store. The last test
 * pins the digest to fixed hash values and to a hash computed separately in the test. Files are
 * made in temporary folders, a new one for each test that needs them.
 */
#include "optimize/search_state.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tests/process.h"

namespace {

// A state with every part filled, and numbers whose last bits a decimal
// text of 15 digits would lose.
SearchRecord full_record() {
  SearchRecord r;
  // The second value holds a backslash and a line break, so it survives only if escaping and
  // unescaping agree. The seed is 2^64 - 1, kept as text.
  r.options = {{"--objective", "exact"},
               {"--couplings", "my \\ odd\nname.dat"},
               {"--seed", "18446744073709551615"}};
  // The space in the second name tests that the name is read as the rest of its line. Both digests
  // have the 16 characters that parsing demands.
  r.inputs = {{"par.dat", "0123456789abcdef"}, {"my file", "fedcba9876543210"}};
  r.isa = "AVX-512";
  r.seconds = 1.0 / 3;
  r.searches = 13;
  // Covers the edges of a point and a value: 5e-324 is the smallest positive double, and search 4
  // has an empty point and an infinite value. Both numbers are below the 13 searches, as parsing
  // requires.
  r.first_ends = {{0, {{0.1, -1.0 / 7, 5e-324}, 0.2 + 1e-17, true}},
                  {4, {{}, -std::numeric_limits<double>::infinity(), true}}};
  HopPlan plan;
  // Room for three but only two offered, so capacity and size differ and a mix-up of the two would
  // show.
  ElitePool pool(3);
  pool.offer({1.0 / 3, 2.0 / 3}, 0.7);
  pool.offer({-1.0 / 9, 1e300}, 0.5);
  HopState s = hop_start(plan, pool);
  // The three counters differ from one another, as do the four of the summary, so fields swapped
  // within a line are noticed.
  s.index = 42;
  s.idle = 3;
  s.chain_idle = 5;
  s.best_hops_best = 0.69999999999999996;
  s.summary = {40, 2, 17, 3, {0.5, 0.7}};
  s.step = HopStep(0.25, 0.5, 0.375, 6);
  s.chain = ElitePool(3, {{{0.0, 1.0}, 0.6}});
  r.hops.emplace(HopRecord{s, pool, OptimaTally({0.5, 0.7, 0.6, 0.1})});
  return r;
}

TEST(SearchStateTest, ATextReadsBackToTheSameStateBitForBit) {
  const SearchRecord r = full_record();
  const std::string text = state_text(r);
  SearchRecord back;
  std::string problem;
  ASSERT_TRUE(parse_state(text, back, problem)) << problem;
  EXPECT_EQ(back.options, r.options);
  EXPECT_EQ(back.inputs, r.inputs);
  EXPECT_EQ(back.isa, r.isa);
  // EXPECT_EQ on doubles is an exact comparison, so even a change in the last bit fails.
  EXPECT_EQ(back.seconds, r.seconds);
  EXPECT_EQ(back.searches, r.searches);
  // ASSERT rather than EXPECT, since the loop below indexes both entries.
  ASSERT_EQ(back.first_ends.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(back.first_ends[k].first, r.first_ends[k].first);
    EXPECT_EQ(back.first_ends[k].second.x, r.first_ends[k].second.x);
    EXPECT_EQ(back.first_ends[k].second.value, r.first_ends[k].second.value);
  }
  ASSERT_TRUE(back.hops);
  const HopState& a = back.hops->state;
  const HopState& b = r.hops->state;
  EXPECT_EQ(a.index, b.index);
  EXPECT_EQ(a.idle, b.idle);
  EXPECT_EQ(a.chain_idle, b.chain_idle);
  EXPECT_EQ(a.best_hops_best, b.best_hops_best);
  EXPECT_EQ(a.summary.hops, b.summary.hops);
  EXPECT_EQ(a.summary.gains, b.summary.gains);
  EXPECT_EQ(a.summary.last_gain, b.summary.last_gain);
  EXPECT_EQ(a.summary.chains, b.summary.chains);
  EXPECT_EQ(a.summary.chain_bests, b.summary.chain_bests);
  // Pairs of pointers let one loop compare both steps without copying them.
  for (const auto& [x, y] : {std::pair(&a.step, &b.step),
                             std::pair(&a.best_step, &b.best_step)}) {
    EXPECT_EQ(x->start(), y->start());
    EXPECT_EQ(x->largest(), y->largest());
    EXPECT_EQ(x->fraction(), y->fraction());
    EXPECT_EQ(x->idle(), y->idle());
  }
  using Pools = std::pair<const ElitePool*, const ElitePool*>;
  for (const auto& [p, q] : {Pools(&a.chain, &b.chain),
                             Pools(&back.hops->pool, &r.hops->pool)}) {
    EXPECT_EQ(p->capacity(), q->capacity());
    ASSERT_EQ(p->size(), q->size());
    for (int k = 0; k < p->size(); ++k) {
      EXPECT_EQ(p->x(k), q->x(k));
      EXPECT_EQ(p->value(k), q->value(k));
    }
  }
  EXPECT_EQ(back.hops->tally.values(), r.hops->tally.values());
  // Before the first round is whole there is no hop phase to keep.
  SearchRecord early = r;
  // `back` still holds the hop phase of the first parse, so this also shows that parse_state
  // clears what the record held before.
  early.hops.reset();
  ASSERT_TRUE(parse_state(state_text(early), back, problem)) << problem;
  EXPECT_FALSE(back.hops);
}

// A file cut at any length, a changed byte, another program's file: each
// refused with its reason, nothing read.
TEST(SearchStateTest, AFileCutShortOrChangedIsRefused) {
  const std::string text = state_text(full_record());
  SearchRecord back;
  std::string problem;
  // Runs up to the text without its final line break. Cuts inside the header fail on the header,
  // longer ones on the checksum.
  for (std::size_t length = 0; length < text.size(); ++length) {
    EXPECT_FALSE(parse_state(text.substr(0, length), back, problem))
        << length;
    EXPECT_FALSE(problem.empty()) << length;
  }
  std::string changed = text;
  // The first "0x" is in the seconds line: 0x1.5... becomes 1x1.5..., one changed byte that the
  // checksum must catch.
  changed[text.find("0x")] = '1';
  EXPECT_FALSE(parse_state(changed, back, problem));
  EXPECT_NE(problem.find("damaged"), std::string::npos) << problem;
  EXPECT_FALSE(parse_state("#average FOM: 0.5\n", back, problem));
  EXPECT_EQ(problem, "not a state file of this version of pulsegrape");
  // The checksum line itself is intact here; the text is refused because something follows it.
  EXPECT_FALSE(parse_state(text + "more\n", back, problem));
  EXPECT_TRUE(back.options.empty());
}

TEST(SearchStateTest, TheKeeperWritesWholeAndTheDigestFollowsTheBytes) {
  testing_support::TempDir dir;
  const std::string path = dir.path() + "/run.state";
  StateKeeper keeper(path, 0, full_record());
  // With an interval of 0 any elapsed time is enough, so the keeper is due at once.
  EXPECT_TRUE(keeper.due());
  // Becomes the third end, after the two of full_record.
  keeper.search_ended(7, {{0.5}, 0.25, true});
  std::string error;
  ASSERT_TRUE(keeper.write(12.5, error)) << error;
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  SearchRecord back;
  ASSERT_TRUE(parse_state(text, back, error)) << error;
  // The time given to write replaces the 1/3 that the record came with.
  EXPECT_EQ(back.seconds, 12.5);
  ASSERT_EQ(back.first_ends.size(), 3u);
  EXPECT_EQ(back.first_ends.back().first, 7);
  // A keeper counts from its construction, so one with a 60 s interval is not due yet.
  EXPECT_FALSE(StateKeeper(path, 60, {}).due());

  const auto digest = file_digest(path);
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->size(), 16u);
  // The temporary stream closes at the end of this statement, so the added byte is in the file
  // before the digest is taken again.
  std::ofstream(path, std::ios::app) << " ";
  EXPECT_NE(file_digest(path), digest);
  EXPECT_FALSE(file_digest(dir.path() + "/none"));
}

}  // namespace

namespace {

// The digest is 64-bit FNV-1a of the file's bytes, whatever their size: the
// published values of its reference (www.isthe.com/chongo/tech/comp/fnv),
// and a file of many read chunks against the same bytes in one. A state
// holds its inputs' digests, so a digest that changed would refuse every
// resume of a state written before. A folder has no digest.
TEST(SearchStateTest, TheDigestIsFnv1aOfTheBytesInAnyNumberOfChunks) {
  testing_support::TempDir dir;
  const auto digest_of = [&dir](const std::string& bytes) {
    const std::string path = dir.path() + "/input";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return file_digest(path);
  };
  // With no bytes to fold in, the digest is the hash's start value itself.
  EXPECT_EQ(digest_of(""), "cbf29ce484222325");
  EXPECT_EQ(digest_of("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(digest_of("foobar"), "85944171f73967e8");
  std::string many;
  // Successive numbers keep the content from repeating, so a chunk lost, doubled or out of place
  // would change the hash.
  for (int k = 0; many.size() < 300000; ++k) many += std::to_string(k) + "\n";
  // Worked out here in one pass, apart from the code under test, so that an error in carrying the
  // hash from chunk to chunk cannot hide.
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : many) {
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  char whole[17];
  std::snprintf(whole, sizeof whole, "%016llx",
                static_cast<unsigned long long>(h));
  EXPECT_EQ(digest_of(many), std::string(whole));
  EXPECT_FALSE(file_digest(dir.path()));
}

}  // namespace
