/*
 * Feeds Lua tables to pb.encode and lets protoc, as an independent reader, say what the bytes
 * mean. The fixture loads the descriptor sets into a new Lua state for each test, so encoding
 * finds its types by name. Table source then goes through pb.encode to a payload, and the payload
 * through protoc to text, which is compared with the text expected. A second test reads the
 * payload without any schema to check the order of map entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/lua/pb/PbTestSupport.h"

namespace qorvale::lua::testing {
namespace {

class EncodeTest : public PbTest {
 protected:
  // The base constructor has already opened pb and defined the helpers that the tests call. A load
  // error is recorded here as a failure, but the test body still runs.
  EncodeTest() { EXPECT_EQ(Load(kAllFiles), ""); }

  // What protoc reads from the payload pb.encode makes of `table`.
  std::string ProtocReads(const std::string& type, const std::string& table) {
    // Both arguments are pasted into Lua source, so `type` must hold no single quote and `table`
    // must be a valid Lua expression. must() turns a nil result into a raised error that carries
    // pb's message.
    const std::string payload =
        Eval<std::string>(state, "must(pb.encode('" + type + "', " + table + "))");
    // pb.encode takes the name with its leading dot, protoc gets it without: ".game.Vec" becomes
    // "game.Vec". front() needs a name that is not empty.
    const std::string name = type.front() == '.' ? type.substr(1) : type;
    return Protoc(dir, std::string("--decode=") + name + " " + kAllFiles, payload);
  }
};

// Lua writes byte escapes in decimal and protoc in octal, so \195\161 in a table is \303\241 in
// the text. Integers that a double cannot hold exactly, such as 9223372036854775807, are given as
// decimal strings.
TEST_F(EncodeTest, ProtocDecodesWhatScriptsEncode) {
  const struct {
    const char* what;
    const char* type;
    const char* table;
    const char* text;
  } cases[] = {
      {"32-bit integers, floats, bool, UTF-8 string, bytes with zeros", "game.Role",
       R"({hp = -5, delta = -3, level = 4000000000, flags = 4294967295, offset = -2147483648,
           speed = 1.5, ratio = 0.25, online = true,
           name = "Ad\195\161\240\159\146\150\237\159\191", avatar = "a\0b\255"})",
       "hp: -5\ndelta: -3\nlevel: 4000000000\nflags: 4294967295\noffset: -2147483648\n"
       "speed: 1.5\nratio: 0.25\nonline: true\nname: "
       "\"Ad\\303\\241\\360\\237\\222\\226\\355\\237\\277\"\n"
       "avatar: \"a\\000b\\377\"\n"},
      {"64-bit integers as numbers and as decimal strings", "game.Role",
       R"({id = -9007199254740992, balance = "-9223372036854775808",
           guid = "18446744073709551615", stamp = 2^60, debt = "9223372036854775807"})",
       "id: -9007199254740992\nbalance: -9223372036854775808\nguid: 18446744073709551615\n"
       "stamp: 1152921504606846976\ndebt: 9223372036854775807\n"},
      {"enums by name and by number, unnamed numbers in an open enum", "game.Role",
       R"({element = "WATER", resist = {"FIRE", 2, 9}})",
       "element: WATER\nresist: FIRE\nresist: WATER\nresist: 9\n"},
      {"nested messages, repeated fields and maps of every key kind", "game.Role",
       R"({pos = {x = 1, y = -2}, skills = {3, 1, 2}, tags = {"a", "b"},
           items = {{id = 1, count = 2}, {id = 3}}, attrs = {b = 2, a = 1},
           bag = {[7] = {id = 7, count = 1}, ["9007199254740993"] = {id = 8}},
           flags_by_state = {[true] = "on", [false] = "off"}})",
       "pos {\n  x: 1\n  y: -2\n}\nskills: 3\nskills: 1\nskills: 2\ntags: \"a\"\ntags: \"b\"\n"
       "items {\n  id: 1\n  count: 2\n}\nitems {\n  id: 3\n}\n"
       "attrs {\n  key: \"a\"\n  value: 1\n}\nattrs {\n  key: \"b\"\n  value: 2\n}\n"
       "bag {\n  key: 7\n  value {\n    id: 7\n    count: 1\n  }\n}\n"
       "bag {\n  key: 9007199254740993\n  value {\n    id: 8\n  }\n}\n"
       "flags_by_state {\n  key: false\n  value: \"off\"\n}\n"
       "flags_by_state {\n  key: true\n  value: \"on\"\n}\n"},
      {"a oneof member and a proto3 optional at zero are sent, plain zeros are not", "game.Role",
       R"({hp = 0, name = "", player = "-12345678901234567", vip = 0})",
       "player: -12345678901234567\nvip: 0\n"},
      {"messages inside messages, a type of the imported file", "game.LoginReq",
       R"({account = "acc", role = {hp = 1, mentor = {name = "m", pos = {y = 3}}}})",
       "account: \"acc\"\nrole {\n  hp: 1\n  mentor {\n    name: \"m\"\n    pos {\n      y: 3\n"
       "    }\n  }\n}\n"},
      {"a leading dot in the type name", ".game.Vec", "{x = 2}", "x: 2\n"},
      {"an empty table", "game.Role", "{}", ""},
      {"proto2: set defaults are sent, strings need not be UTF-8", "legacy.Record",
       R"({key = 0, score = 7, label = "\255\254", values = {1, "-9000000000000000000"},
           kind = "KIND_B", next = {key = 2, kind = 1}})",
       "key: 0\nlabel: \"\\377\\376\"\nscore: 7\nvalues: 1\nvalues: -9000000000000000000\n"
       "kind: KIND_B\nnext {\n  key: 2\n  kind: KIND_A\n}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProtocReads(c.type, c.table), c.text) << c.what;
  }
}

// The keys are inserted from k30 down to k01, against the order expected. The two-digit padding
// makes byte order agree with number order: k02 sorts before k10, where k2 would not.
TEST_F(EncodeTest, MapEntriesGoOutInKeyOrder) {
  // So equal tables give equal bytes, however the table and the map hash their keys.
  const std::string payload = Eval<std::string>(state, R"((function()
    local attrs = {}
    for i = 30, 1, -1 do attrs[string.format("k%02d", i)] = i end
    return must(pb.encode("game.Role", {attrs = attrs}))
  end)())");
  // Raw decoding knows no map type, so each entry stays a plain nested message and is printed in
  // the order it has in the payload.
  const std::string raw = Protoc(dir, "--decode_raw", payload);
  std::istringstream lines(raw);
  std::vector<std::string> keys;
  for (std::string line; std::getline(lines, line);) {
    // Field 1 of a map entry is its key, and the two spaces are the indent inside the entry. From
    // `  1: "k07"` the cut at 5 keeps `"k07"`, quotes included.
    if (line.rfind("  1: ", 0) == 0) keys.push_back(line.substr(5));
  }
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  // Without the count, a prefix that matched no line would leave two empty lists, which compare
  // equal.
  EXPECT_EQ(keys.size(), 30u) << raw;
  EXPECT_EQ(keys, sorted) << raw;
}

}  // namespace
}  // namespace qorvale::lua::testing
