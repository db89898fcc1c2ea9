#include "core/input_source.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>

#include <gtest/gtest.h>

#include "core/aux.h"

namespace {

namespace fs = std::filesystem;

std::string all_of(std::istream& in) {
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

// A folder of its own for each test, removed with it.
class InputSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "input_source.XXXXXX");
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    set_input_source(nullptr);
    fs::remove_all(dir_);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path dir_;
};

// Bytes a text reader would change: carriage returns, a NUL, no line feed
// at the end, and more than one chunk of a buffered read.
std::string awkward_bytes() {
  std::string bytes = "1 2 3\r\n4 5\n";
  bytes.push_back('\0');
  for (int k = 0; bytes.size() < 200000; ++k) bytes += std::to_string(k) + " ";
  return bytes + "end";
}

TEST_F(InputSourceTest, TheFilesOwnSourceGivesItsBytesAsTheyAre) {
  const std::string bytes = awkward_bytes();
  const std::string path = write("input.dat", bytes);
  const std::unique_ptr<std::istream> in = input_source().open(path);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(all_of(*in), bytes);
  EXPECT_FALSE(in->bad());
  const auto size = input_source().reduce(path, [](std::istream& s) {
    return std::optional<std::string>(std::to_string(all_of(s).size()));
  });
  EXPECT_EQ(size, std::to_string(bytes.size()));
}

TEST_F(InputSourceTest, WhatCannotBeOpenedGivesNoStreamAndNoReduction) {
  fs::create_directory(dir_ / "folder");
  for (const char* name : {"missing.dat", "folder"}) {
    const std::string path = (dir_ / name).string();
    EXPECT_EQ(input_source().open(path), nullptr) << name;
    bool called = false;
    const auto result = input_source().reduce(path, [&](std::istream&) {
      called = true;
      return std::optional<std::string>("read");
    });
    EXPECT_FALSE(result) << name;
    EXPECT_FALSE(called) << name;
  }
}

// A stream buffer that gives `good` and then fails, as a file buffer does
// at a read error.
class FailingBuffer : public std::stringbuf {
 public:
  explicit FailingBuffer(const std::string& good) : std::stringbuf(good) {}

 protected:
  int_type underflow() override {
    const int_type c = std::stringbuf::underflow();
    if (c == traits_type::eof()) throw std::ios_base::failure("read error");
    return c;
  }
};

class FailingStream : public std::istream {
 public:
  explicit FailingStream(const std::string& good)
      : std::istream(nullptr), buffer_(good) {
    rdbuf(&buffer_);
  }

 private:
  FailingBuffer buffer_;
};

// Files held in memory by name; a name that starts with "failing" reads its
// bytes and then fails.
class MemorySource : public InputSource {
 public:
  std::map<std::string, std::string> files;
  std::unique_ptr<std::istream> open(const std::string& path) const override {
    const auto at = files.find(path);
    if (at == files.end()) return nullptr;
    if (path.rfind("failing", 0) == 0) {
      return std::make_unique<FailingStream>(at->second);
    }
    return std::make_unique<std::istringstream>(at->second);
  }
  std::optional<std::string> reduce(const std::string& path,
                                    const Reduction& of) const override {
    const std::unique_ptr<std::istream> in = open(path);
    return in ? of(*in) : std::nullopt;
  }
  void fault_told() const override { std::cerr << "fault told\n"; }
};

TEST_F(InputSourceTest, TheReadersReadThroughTheInstalledSource) {
  MemorySource source;
  source.files["couplings.dat"] = "1 0.5 1\n-2 0.25 3\n";
  set_input_source(&source);
  std::vector<inputs::Coupling> couplings;
  readCouplingsFile("couplings.dat", couplings);
  ASSERT_EQ(couplings.size(), 2u);
  EXPECT_EQ(couplings[1].A, -2);
  EXPECT_EQ(couplings[1].weight, 0.75);
}

// A file the source cannot open, and one whose read fails part-way, end the
// process with the file's open message, as a file of the folder does; the
// source hears of the fault once the message is out (under MPI the ranks
// then wait for rank 0's line before any ends the job).
TEST_F(InputSourceTest, TheInstalledSourcesFaultsEndWithTheOpenMessage) {
  MemorySource source;
  source.files["failing.dat"] = "1 0.5 1\n";
  set_input_source(&source);
  std::vector<inputs::Coupling> couplings;
  for (const char* name : {"absent.dat", "failing.dat"}) {
    EXPECT_EXIT(readCouplingsFile(name, couplings),
                ::testing::ExitedWithCode(1),
                "^Error in couplings file: Failed to open couplings file: " +
                    std::string(name) + "\nfault told\n$");
  }
}

}  // namespace
