// Tests of the free-format reader: groups of reals and integers, text items, whole lines,
// the step back, and the conversion of single items.
#include "input/free_format.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace pelorin {
namespace {

// The line a following read_line returns, or a marker at the end of the input.
std::string next_line(FreeFormatReader& reader) {
  std::string line;
  return reader.read_line(line) ? line : "<end>";
}

TEST(FreeFormat, ReadsGroupsOfThreeReals) {
  struct Case {
    const char* text;
    bool ok;
    float expected[3];  // before the read the items hold 7, 8, 9
    const char* next;   // where the following read starts
  };
  const Case cases[] = {
      {"1 2 3\nnext", true, {1, 2, 3}, "next"},
      {"1 2 3 4 junk\nnext", true, {1, 2, 3}, "next"},
      {"\n \t \n1\n\n2,\n3\nnext", true, {1, 2, 3}, "next"},
      {",2,,\nnext", true, {7, 2, 9}, "next"},
      {", , 3\nnext", true, {7, 8, 3}, "next"},
      {"1,\n,3\nnext", true, {1, 8, 3}, "next"},
      {"1 /\nnext", true, {1, 8, 9}, "next"},
      {"1/5 6\nnext", true, {1, 8, 9}, "next"},
      {"1\n/\nnext", true, {1, 8, 9}, "next"},
      {"3*4\nnext", true, {4, 4, 4}, "next"},
      {"5*4\nnext", true, {4, 4, 4}, "next"},
      {"1 2*\nnext", true, {1, 8, 9}, "next"},
      {"2*,5\nnext", true, {7, 8, 5}, "next"},
      {"1 2 3\r\nnext\r\n", true, {1, 2, 3}, "next"},
      {"1\r\n\r\n2 3\r\nnext", true, {1, 2, 3}, "next"},
      {"1 2", false, {1, 2, 9}, "<end>"},
      {"", false, {7, 8, 9}, "<end>"},
      {"1 x 3\nnext", false, {1, 8, 9}, "next"},
      {"0*1 2 3 4\nnext", false, {7, 8, 9}, "next"},
      {"1 -2*3 4\nnext", false, {1, 8, 9}, "next"},
      {"1 2 3;\nnext", false, {1, 2, 9}, "next"},
      {"1 2 '3'\nnext", false, {1, 2, 9}, "next"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    FreeFormatReader reader(in);
    float values[3] = {7, 8, 9};
    EXPECT_EQ(reader.read_reals(values, 3), c.ok) << c.text;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(values[k], c.expected[k]) << c.text << " item " << k;
    if (c.ok) {
      EXPECT_EQ(next_line(reader), c.next) << c.text;
    }
  }
}

TEST(FreeFormat, ReadsIntegerGroups) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<int> expected;  // before the read the items hold 7, 8
  };
  const Case cases[] = {
      {"3 -4", true, {3, -4}},   {"+3\n-0 junk", true, {3, 0}},   {"2*-5", true, {-5, -5}},
      {",12", true, {7, 12}},    {"3 4.0", false, {3, 8}},        {"3 1e2", false, {3, 8}},
      {"3 0x10", false, {3, 8}}, {"1 2147483648", false, {1, 8}},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    FreeFormatReader reader(in);
    std::vector<int> values = {7, 8};
    EXPECT_EQ(reader.read_ints(values.data(), 2), c.ok) << c.text;
    EXPECT_EQ(values, c.expected) << c.text;
  }
}

TEST(FreeFormat, GroupOfNoItemsTakesOneLine) {
  std::istringstream in("1 2 3\nnext\n");
  FreeFormatReader reader(in);
  int unused = 5;
  EXPECT_TRUE(reader.read_ints(&unused, 0));
  EXPECT_EQ(unused, 5);
  EXPECT_EQ(next_line(reader), "next");
  EXPECT_FALSE(reader.read_ints(&unused, 0));  // no line left
}

TEST(FreeFormat, ReadsOneTextItem) {
  struct Case {
    const char* text;
    std::size_t capacity;
    const char* expected;  // "old" when the item is left unchanged
    const char* next;
  };
  const Case cases[] = {
      {"  _Keyword 3\nnext", 128, "_Keyword", "next"},
      {"\n\t\n_Keyword\nnext", 128, "_Keyword", "next"},
      {"_Key:\nnext", 128, "_Key:", "next"},
      {"abc,def\nnext", 128, "abc", "next"},
      {"abc/def\nnext", 128, "abc", "next"},
      {"2*abc\nnext", 128, "2*abc", "next"},
      {"a;b\nnext", 128, "a;b", "next"},
      {"'a b,c/d' x\nnext", 128, "a b,c/d", "next"},
      {"\"it's\"\nnext", 128, "it's", "next"},
      {"abcdef\nnext", 3, "abc", "next"},
      {"#comment\nnext", 1, "#", "next"},
      {"/abc\nnext", 128, "old", "next"},
      {",abc\nnext", 128, "old", "next"},
      {"_Key\r\nnext", 128, "_Key", "next"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    FreeFormatReader reader(in);
    std::string text = "old";
    EXPECT_TRUE(reader.read_text(text, c.capacity)) << c.text;
    EXPECT_EQ(text, c.expected) << c.text;
    EXPECT_EQ(next_line(reader), c.next) << c.text;
  }
  std::istringstream empty("\n  \n");
  FreeFormatReader reader(empty);
  std::string text;
  EXPECT_FALSE(reader.read_text(text, 128)) << "only empty lines";
}

TEST(FreeFormat, ReadLineTakesEveryLineAsItIs) {
  std::istringstream in("first\n\n  \r\nlast");
  FreeFormatReader reader(in);
  EXPECT_EQ(next_line(reader), "first");
  EXPECT_EQ(next_line(reader), "");
  EXPECT_EQ(next_line(reader), "  ");
  EXPECT_EQ(next_line(reader), "last");
  EXPECT_EQ(next_line(reader), "<end>");
}

TEST(FreeFormat, StepBackRereadsTheLineReadLast) {
  std::istringstream in("\n  _Keyword 3\n1\n2 3\nnext\n");
  FreeFormatReader reader(in);
  std::string first;
  ASSERT_TRUE(reader.read_text(first, 1));
  EXPECT_EQ(first, "_");
  reader.step_back();
  std::string keyword;
  ASSERT_TRUE(reader.read_text(keyword, 128));
  EXPECT_EQ(keyword, "_Keyword");

  // After a group over two lines the step back goes to the second of them.
  float values[3] = {};
  ASSERT_TRUE(reader.read_reals(values, 3));
  reader.step_back();
  EXPECT_EQ(next_line(reader), "2 3");
  reader.step_back();
  EXPECT_EQ(next_line(reader), "2 3");
  EXPECT_EQ(next_line(reader), "next");
}

TEST(FreeFormat, ConvertsIntegerItems) {
  struct Case {
    const char* token;
    bool ok;
    int value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"+17", true, 17},
      {"-17", true, -17},
      {"007", true, 7},
      {"2147483647", true, std::numeric_limits<int>::max()},
      {"-2147483648", true, std::numeric_limits<int>::min()},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999999", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"3.0", false, 0},
      {"3.", false, 0},
      {"1e2", false, 0},
      {"3a", false, 0},
      {"--3", false, 0},
  };
  for (const Case& c : cases) {
    int value = 0;
    EXPECT_EQ(FreeFormatReader::parse_int(c.token, value), c.ok) << "'" << c.token << "'";
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.token;
    }
  }
}

TEST(FreeFormat, ConvertsRealItems) {
  struct Case {
    const char* token;
    bool ok;
    float value;
  };
  const Case cases[] = {
      {"2", true, 2.0f},      {"-0.25", true, -0.25f},
      {"+.5", true, 0.5f},    {"5.", true, 5.0f},
      {"0.1", true, 0.1f},    {"15E-1", true, 1.5f},
      {"1.5e+0", true, 1.5f}, {"1.5D0", true, 1.5f},
      {"25d-1", true, 2.5f},  {"3.4028235e38", true, std::numeric_limits<float>::max()},
      {"1e-50", true, 0.0f},  {"3.5e38", false, 0},
      {"1e39", false, 0},     {"NaN", false, 0},
      {"nan", false, 0},      {"Inf", false, 0},
      {"-inf", false, 0},     {"INFINITY", false, 0},
      {"", false, 0},         {".", false, 0},
      {"+", false, 0},        {"e5", false, 0},
      {"1.5e", false, 0},     {"1.5e+", false, 0},
      {"1.5+3", false, 0},    {"1.5.3", false, 0},
      {"1.5;2.5", false, 0},  {"0x10", false, 0},
      {"1.5f", false, 0},     {"1.5E3.0", false, 0},
      {"1..", false, 0},      {"-.", false, 0},
      {"--1", false, 0},      {"1-2", false, 0},
      {"-1.-2", false, 0},    {"..5", false, 0},
      {"1.2.", false, 0},     {"0.1234567x", false, 0},
  };
  for (const Case& c : cases) {
    float value = 0.0f;
    EXPECT_EQ(FreeFormatReader::parse_real(c.token, value), c.ok) << "'" << c.token << "'";
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.token;
    }
  }
}

// The input is read ahead in blocks of 64 KiB: lines, groups and CR-LF ends
// that straddle a block's end (the CR at every place around it), and a line
// longer than a block, read as if the input were one piece.
TEST(FreeFormat, ReadsAcrossReadAheadBlocks) {
  for (std::size_t length = 65530; length <= 65540; ++length) {
    const std::string longLine = "7" + std::string(length - 1, ' ');
    std::istringstream in(longLine + "\r\n8,\r\n9\r\n" + longLine + "x" + longLine + "\r\nlast");
    FreeFormatReader reader(in);
    int values[3] = {};
    ASSERT_TRUE(reader.read_ints(values, 3)) << length;
    EXPECT_EQ(values[0], 7);
    EXPECT_EQ(values[1], 8);
    EXPECT_EQ(values[2], 9);
    EXPECT_EQ(reader.next_line_number(), 3u);
    reader.step_back();
    EXPECT_EQ(reader.next_line_number(), 2u);
    EXPECT_EQ(next_line(reader), "9");
    EXPECT_EQ(next_line(reader), longLine + "x" + longLine) << length;
    EXPECT_FALSE(reader.exhausted());
    EXPECT_EQ(next_line(reader), "last");
    EXPECT_TRUE(reader.exhausted());
    reader.step_back();
    EXPECT_FALSE(reader.exhausted());
    EXPECT_EQ(next_line(reader), "last");
    EXPECT_EQ(next_line(reader), "<end>");
  }
}

// Lines of blanks and items only (at most 64 characters) are split by a mask
// of blanks; a slash after the group's last item sends the same items down the
// character-by-character path. Both must read alike: the values, the failures,
// and the lines a group runs over, for lines on both sides of 64 characters.
TEST(FreeFormat, LinesOfPlainItemsReadAsEveryOtherLine) {
  // An item ending at the 63rd, 64th or 65th character, and one at the very start.
  for (std::size_t pad = 50; pad <= 60; ++pad) {
    std::istringstream in("1 " + std::string(pad, ' ') + "0.8450685\nnext\n");
    FreeFormatReader reader(in);
    float v[2] = {};
    ASSERT_TRUE(reader.read_reals(v, 2)) << pad;
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 0.8450685f) << "line of " << pad + 11 << " characters";
  }
  std::mt19937 rng(64);
  const char* const items[] = {"-0.1057637",
                               "0.8450685",
                               "+.5",
                               "5.",
                               "1e3",
                               "-2.5D-1",
                               "7",
                               "x",
                               "1.2.3",
                               "0000000000000000001",
                               "12345678901234567890123"};
  for (int trial = 0; trial < 20000; ++trial) {
    const int count = 1 + static_cast<int>(rng() % 4);
    std::vector<std::string> lines;
    std::string line;
    for (int k = 0; k < count + static_cast<int>(rng() % 2); ++k) {
      line += std::string(1 + rng() % 13, rng() % 3 == 0 ? '\t' : ' ');
      line += items[rng() % (rng() % 8 == 0 ? std::size(items) : 2)];
      if (rng() % 5 == 0) {  // the group goes on on the next line
        lines.push_back(line);
        line.clear();
      }
    }
    line += std::string(rng() % 3, ' ');
    lines.push_back(line);
    std::string plain, slashed;
    for (size_t k = 0; k < lines.size(); ++k) {
      plain += lines[k] + "\n";
      slashed += lines[k] + (k + 1 == lines.size() ? " /\n" : "\n");
    }
    plain += "next\n";
    slashed += "next\n";
    std::istringstream plainIn(plain), slashedIn(slashed);
    FreeFormatReader a(plainIn), b(slashedIn);
    float va[4] = {9, 9, 9, 9}, vb[4] = {9, 9, 9, 9};
    const bool okA = a.read_reals(va, count);
    ASSERT_EQ(okA, b.read_reals(vb, count)) << plain;
    for (int k = 0; k < 4; ++k) ASSERT_EQ(std::memcmp(&va[k], &vb[k], sizeof(float)), 0) << plain;
    if (okA) {
      ASSERT_EQ(a.next_line_number(), b.next_line_number()) << plain;
    }
  }
}

TEST(FreeFormat, ReadsManyLinesOfEveryLength) {
  std::vector<std::string> lines;
  std::string text;
  for (int i = 0; text.size() < 400000; ++i) {
    lines.push_back(std::to_string(i) + std::string(static_cast<std::size_t>(1 + i % 97), ' ') +
                    "x");
    text += lines.back() + (i % 3 == 0 ? "\r\n" : "\n");
  }
  std::istringstream in(text);
  FreeFormatReader reader(in);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    ASSERT_EQ(reader.next_line_number(), k);
    int number = -1;
    ASSERT_TRUE(reader.read_ints(&number, 1)) << k;
    EXPECT_EQ(number, static_cast<int>(k));
    reader.step_back();
    ASSERT_EQ(next_line(reader), lines[k]);
  }
  EXPECT_EQ(next_line(reader), "<end>");
}

}  // namespace
}  // namespace pelorin
