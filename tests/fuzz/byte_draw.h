// The fuzzer's bytes as a source of numbers for the targets that draw a
// problem from them (fuzz_lanes, fuzz_relaxing).
#ifndef PULSE_TESTS_FUZZ_BYTE_DRAW_H_
#define PULSE_TESTS_FUZZ_BYTE_DRAW_H_

#include <cstddef>
#include <cstdint>

namespace fuzz {

// The bytes as numbers in [0, 1): eight at a time, little-endian, the top
// 53 bits of each word as the fraction. Once the bytes run out every draw
// is 0, the lower end of each range, so that every input, the empty one
// too, is a whole problem and a short input a small one.
class ByteDraw {
 public:
  ByteDraw(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}

  double operator()() {
    if (next_ >= size_) return 0.0;
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) {
      const std::size_t at = next_ + static_cast<std::size_t>(k);
      const std::uint64_t byte = at < size_ ? data_[at] : 0;
      v |= byte << (8 * k);
    }
    next_ += 8;
    return static_cast<double>(v >> 11) * 0x1.0p-53;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;
};

}  // namespace fuzz

#endif  // PULSE_TESTS_FUZZ_BYTE_DRAW_H_
