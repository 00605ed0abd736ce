/*
 * Gives pb bad input and checks how it reports it. Faults in the data, such as wrong field values,
 * unknown names or broken bytes, come back as nil and a message, while arguments of the wrong Lua
 * type raise an error. The tables pair a Lua snippet with the text its message must contain, and
 * each snippet runs in the state that the fixture has loaded. Deep nesting is tested from both
 * sides, with tables for the encoder and handmade bytes for the decoder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/lua/pb/PbTestSupport.h"

namespace qorvale::lua::testing {
namespace {

using ::testing::HasSubstr;

class MalformedInputTest : public PbTest {
 protected:
  // chain and wire are globals because later snippets run as separate chunks; varint can stay
  // local. wire builds from the innermost message outwards, since each length prefix needs the
  // size of what it encloses: wire(1) is the bytes 226 1 0, and wire(2) is 226 1 3 followed by
  // those. The bytes 226 1 are the varint 226 = 28 * 8 + 2, the key of a length-delimited field
  // 28. Lengths from 128 up take more bytes: 300 becomes 172 2.
  MalformedInputTest() {
    EXPECT_EQ(Load(kAllFiles), "");
    // chain(n): a role with n mentors, one inside the other; wire(n): its encoding.
    state.DoString(R"(
      function chain(n)
        local top = {}
        local role = top
        for _ = 1, n do role.mentor = {} role = role.mentor end
        return top
      end
      local function varint(n)
        local s = ""
        while n >= 128 do s = s .. string.char(n % 128 + 128) n = math.floor(n / 128) end
        return s .. string.char(n)
      end
      function wire(n)
        local s = ""
        for _ = 1, n do s = "\226\1" .. varint(#s) .. s end
        return s
      end
    )",
                   "helpers");
  }
};

// Several cases sit just past a limit: 2^31 is one more than an int32 holds, and
// "9223372036854775808" one more than an int64. Tables that contain themselves, directly or
// through another table, must get a message of their own and not the one about depth. The cut
// game.Vec payload keeps 3 of its 5 bytes, so its fixed32 value ends halfway.
TEST_F(MalformedInputTest, BadInputIsAnErrorValueNamingTheFault) {
  const struct {
    const char* code;  // a pb call
    // Only a part of the message has to match, so an entry may stop early, as the one for 2^63
    // does before the range.
    const char* error;
  } cases[] = {
      {R"(pb.encode("game.Role", {hp = "x"}))",
       "field 'hp' of game.Role: number expected, got string"},
      {R"(pb.encode("game.LoginReq", {role = {pos = {x = "a"}}}))",
       "field 'x' of game.Vec: number expected, got string"},
      {R"(pb.encode("game.Role", {hpp = 1}))", "unknown field 'hpp' in game.Role"},
      {R"(pb.encode("game.Vec", {1}))", "game.Vec: field names expected as keys, got key 1"},
      {R"(pb.encode("game.Role", {hp = 1.5}))",
       "field 'hp' of game.Role: integer expected, got 1.5"},
      {R"(pb.encode("game.Role", {level = -1}))",
       "field 'level' of game.Role: integer -1 out of range (0..4294967295)"},
      {R"(pb.encode("game.Role", {hp = 2^31}))",
       "field 'hp' of game.Role: integer 2147483648 out of range (-2147483648..2147483647)"},
      {R"(pb.encode("game.Role", {id = "9223372036854775808"}))",
       "field 'id' of game.Role: integer 9223372036854775808 out of range "
       "(-9223372036854775808..9223372036854775807)"},
      {R"(pb.encode("game.Role", {guid = "-1"}))",
       "field 'guid' of game.Role: integer -1 out of range (0..18446744073709551615)"},
      {R"(pb.encode("game.Role", {id = 2^63}))",
       "field 'id' of game.Role: integer 9.2233720368548e+18 out of range"},
      {R"(pb.encode("game.Role", {id = "12x"}))",
       "field 'id' of game.Role: decimal integer expected, got '12x'"},
      {R"(pb.encode("game.Role", {id = " 12"}))",
       "field 'id' of game.Role: decimal integer expected, got ' 12'"},
      {R"(pb.encode("game.Role", {id = true}))",
       "field 'id' of game.Role: number or decimal string expected, got boolean"},
      {R"(pb.encode("game.Role", {online = 1}))",
       "field 'online' of game.Role: boolean expected, got number"},
      {R"(pb.encode("game.Role", {name = 5}))",
       "field 'name' of game.Role: string expected, got number"},
      {R"(pb.encode("game.Role", {pos = 5}))",
       "field 'pos' of game.Role: table expected, got number"},
      {R"(pb.encode("game.Role", {element = "AIR"}))",
       "field 'element' of game.Role: 'AIR' is no value of game.Element"},
      {R"(pb.encode("game.Role", {element = {}}))",
       "field 'element' of game.Role: enum value name or number expected, got table"},
      {R"(pb.encode("legacy.Record", {key = 1, kind = 5}))",
       "field 'kind' of legacy.Record: 5 is no value of legacy.Kind"},
      {R"(pb.encode("game.Role", {skills = 3}))",
       "field 'skills' of game.Role: table expected, got number"},
      {R"(pb.encode("game.Role", {skills = {1, nil, 3}}))",
       "field 'skills' of game.Role: array expected, got one with holes"},
      {R"(pb.encode("game.Role", {skills = {a = 1}}))",
       "field 'skills' of game.Role: array expected, got key \"a\""},
      {R"(pb.encode("game.Role", {tags = {"a", 5}}))",
       "field 'tags[2]' of game.Role: string expected, got number"},
      {R"(pb.encode("game.Role", {items = {{id = 1}, {id = "x"}}}))",
       "field 'id' of game.Role.Item: number expected, got string"},
      {R"(pb.encode("game.Role", {attrs = {[1] = 2}}))",
       "field 'attrs' of game.Role: key 1: string expected, got number"},
      {R"(pb.encode("game.Role", {attrs = {hp = "x"}}))",
       "field 'attrs[\"hp\"]' of game.Role: number expected, got string"},
      {R"(pb.encode("game.Role", {bag = {[1.5] = {}}}))",
       "field 'bag' of game.Role: key 1.5: integer expected, got 1.5"},
      {R"(pb.encode("game.Role", {name = "\255"}))",
       "field 'name' of game.Role: invalid UTF-8 in a string field"},
      {R"(pb.encode("game.Role", {name = "\237\160\128"}))",  // a UTF-16 surrogate
       "field 'name' of game.Role: invalid UTF-8 in a string field"},
      {R"(pb.encode("game.Role", {name = "\192\128"}))",  // an overlong zero
       "field 'name' of game.Role: invalid UTF-8 in a string field"},
      {R"(pb.encode("legacy.Record", {label = "x"}))",
       "legacy.Record: missing required fields: key"},
      {R"(pb.encode("legacy.Record", {key = 1, next = {}}))",
       "legacy.Record: missing required fields: next.key"},
      {R"((function() local t = {} t.mentor = t return pb.encode("game.Role", t) end)())",
       "field 'mentor' of game.Role: the table contains itself"},
      {R"((function() local r = {} r.mentor = {mentor = r}
                      return pb.encode("game.LoginReq", {role = r}) end)())",
       "field 'mentor' of game.Role: the table contains itself"},
      {R"(pb.encode("game.Role", chain(150)))",
       "field 'mentor' of game.Role: messages nested deeper than 100 levels"},
      {R"(pb.encode("game.Nope", {}))", "unknown message type 'game.Nope'"},
      {R"(pb.decode("game.Nope", ""))", "unknown message type 'game.Nope'"},
      {R"(pb.decode("game.Role", "\255\255\255"))", "bytes do not parse as game.Role"},
      {R"(pb.decode("game.Vec", string.sub(pb.encode("game.Vec", {x = 1}), 1, 3)))",
       "bytes do not parse as game.Vec"},
      {R"(pb.decode("game.Role", "\114\1\255"))", "bytes do not parse as game.Role"},
      {R"(pb.decode("game.Role", wire(150)))", "bytes do not parse as game.Role"},
      {R"(pb.decode("legacy.Record", ""))", "legacy.Record: missing required fields: key"},
  };
  for (const auto& c : cases) {
    // The wrapper catches both results of the call and joins them into one string. tostring is
    // needed because joining a nil with .. would itself raise an error and hide the result under
    // test.
    const std::string result =
        Eval<std::string>(state, "(function() local r, e = " + std::string(c.code) +
                                     " return tostring(r) .. ' | ' .. tostring(e) end)()");
    // Putting "nil | " directly before the expected text checks two things at once: that the first
    // result is nil, and that the message begins with that text.
    EXPECT_THAT(result, HasSubstr(std::string("nil | ") + c.error)) << c.code;
  }
  // One check after the loop serves all the cases, as they share the state: anything a failed call
  // left on the stack would still be there.
  EXPECT_EQ(state.Top(), 0);
}

// Lua does not specify the order in which a table's keys are visited, so either npc or player may
// be set first. The expected text therefore stops before the name of the field.
TEST_F(MalformedInputTest, OneofMembersExcludeEachOther) {
  EXPECT_THAT(
      Eval<std::string>(state, "select(2, pb.encode('game.Role', {npc = 'a', player = 1}))"),
      HasSubstr("of game.Role: oneof 'target' already has field '"));
}

// chain(99) is 99 mentors below the top role, 100 messages in all, which is as deep as the
// encoder's error message allows. Decoding the result as well shows that pb can read back what it
// agrees to write.
TEST_F(MalformedInputTest, NestingUpToTheLimitWorks) {
  EXPECT_TRUE(Eval<bool>(state,
                         "pb.decode('game.Role', must(pb.encode('game.Role', chain(99)))) "
                         "~= nil"));
  // These bytes are made by hand, so the decoder's depth limit is checked without relying on
  // pb.encode.
  EXPECT_TRUE(Eval<bool>(state, "pb.decode('game.Role', wire(99)) ~= nil"));
}

// These are mistakes in the calling script rather than in its data, so they raise instead of
// returning nil. Numbers are refused where strings are expected, although Lua often converts them.
// An argument left out reads "no value", one passed as nil reads "nil".
TEST_F(MalformedInputTest, WrongArgumentTypesRaise) {
  const struct {
    const char* code;
    const char* error;
  } cases[] = {
      {"pb.load({})", "bad argument #1 to 'load' (string expected, got table)"},
      {"pb.encode(5, {})", "bad argument #1 to 'encode' (string expected, got number)"},
      {"pb.encode('game.Vec', 'x')", "bad argument #2 to 'encode' (table expected, got string)"},
      {"pb.decode(nil, '')", "bad argument #1 to 'decode' (string expected, got nil)"},
      {"pb.decode('game.Vec')", "bad argument #2 to 'decode' (string expected, got no value)"},
  };
  for (const auto& c : cases) {
    // A substring match leaves room for the chunk name and line that Lua may put before the
    // message.
    EXPECT_THAT(ErrorOf(state, c.code), HasSubstr(c.error)) << c.code;
  }
}

}  // namespace
}  // namespace qorvale::lua::testing
