/*
 * Checks pb.decode against protoc: text-format messages are encoded by protoc, decoded by the
 * script, and the resulting table is compared as dumped text. A last test sends a payload through
 * decode and encode and expects the same bytes. The message types must be loaded first, which the
 * fixture does for every test.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/lua/pb/PbTestSupport.h"

namespace qorvale::lua::testing {
namespace {

class DecodeTest : public PbTest {
 protected:
  // Uses EXPECT because gtest's fatal ASSERT macros return from the function and cannot be used in
  // a constructor.
  DecodeTest() { EXPECT_EQ(Load(kAllFiles), ""); }

  // dump(expression) over `m`, the table pb.decode makes of protoc's payload for `text`.
  std::string Decoded(const std::string& type, const std::string& text,
                      const std::string& expression) {
    // The payload goes in as a global and not as part of the chunk's text, so bytes such as zeros
    // need no escaping.
    SetBytes("payload", Protoc(dir, "--encode=" + type + " " + kAllFiles, text));
    state.DoString("m = must(pb.decode('" + type + "', payload))", "decode");
    return Eval<std::string>(state, "dump(" + expression + ")");
  }
};

// Whole dumps are compared, so a field that should be absent fails the case as surely as a wrong
// value. Numbers sit on the edges: 2^53 = 9007199254740992 is still a number, while one more
// becomes a decimal string, for map keys too. The float 0.1 shows as 0.10000000149011612, its
// nearest 32-bit value widened to a double. In proto2 an unset scalar is left out, but a repeated
// field still gives an empty table.
TEST_F(DecodeTest, ScriptsDecodeWhatProtocEncodes) {
  const struct {
    const char* what;
    const char* type;
    const char* text;
    const char* expression;
    const char* dump;
  } cases[] = {
      {"unset proto3 scalars give defaults, unset messages and presence fields are absent",
       "game.Role", "", "m",
       R"({attrs={},avatar="",bag={},balance=0,debt=0,delta=0,element="ELEMENT_NONE",flags=0,)"
       R"(flags_by_state={},guid=0,hp=0,id=0,items={},level=0,name="",offset=0,online=false,)"
       R"(ratio=0,resist={},skills={},speed=0,stamp=0,tags={}})"},
      {"64-bit integers are numbers up to 2^53 and decimal strings beyond", "game.Role",
       "id: 9007199254740992 balance: -9007199254740993 guid: 18446744073709551615 "
       "stamp: 9007199254740993 debt: -9223372036854775808",
       "{m.id, m.balance, m.guid, m.stamp, m.debt}",
       R"({[1]=9007199254740992,[2]="-9007199254740993",[3]="18446744073709551615",)"
       R"([4]="9007199254740993",[5]="-9223372036854775808"})"},
      {"32-bit extremes and floats", "game.Role",
       "hp: -2147483648 level: 4294967295 flags: 4294967295 offset: 2147483647 "
       "speed: 0.1 ratio: 0.1 delta: -7",
       "{m.hp, m.level, m.flags, m.offset, m.speed, m.ratio, m.delta}",
       "{[1]=-2147483648,[2]=4294967295,[3]=4294967295,[4]=2147483647,"
       "[5]=0.10000000149011612,[6]=0.10000000000000001,[7]=-7}"},
      {"enums give names, unnamed numbers of an open enum stay numbers", "game.Role",
       "element: 7 resist: [FIRE, WATER, 9]", "{m.element, m.resist}",
       R"({[1]=7,[2]={[1]="FIRE",[2]="WATER",[3]=9}})"},
      {"nested messages, repeated fields and maps", "game.Role",
       R"(pos {x: 1.5} items {id: 1 count: 2} items {id: 3} attrs {key: "hp" value: 10}
          bag {key: 9007199254740993 value {id: 5}} bag {key: 2}
          flags_by_state {key: true value: "on"} tags: "x" tags: "")",
       "{pos = m.pos, items = m.items, attrs = m.attrs, bag = m.bag, "
       "flags = m.flags_by_state, tags = m.tags}",
       R"({attrs={hp=10},bag={[2]={count=0,id=0},["9007199254740993"]={count=0,id=5}},)"
       R"(flags={[true]="on"},items={[1]={count=2,id=1},[2]={count=0,id=3}},)"
       R"(pos={x=1.5,y=0},tags={[1]="x",[2]=""}})"},
      {"the set oneof member and a proto3 optional set to zero appear", "game.Role",
       R"(npc: "Bob" vip: 0)", "{npc = m.npc, player = m.player, vip = m.vip, hp = m.hp}",
       R"({hp=0,npc="Bob",vip=0})"},
      {"bytes keep zeros, strings keep UTF-8", "game.Role",
       R"(avatar: "\000\001\377" name: "h\303\251")", "{m.avatar, m.name}",
       R"({[1]="\0\1\255",[2]="h\195\169"})"},
      {"proto2: absent optional fields are omitted, non-UTF-8 strings kept", "legacy.Record",
       R"(key: 1 values: [5, -6] label: "\377")", "m",
       R"({key=1,label="\255",values={[1]=5,[2]=-6}})"},
      {"proto2: fields set to their defaults appear", "legacy.Record",
       R"(key: 0 score: 7 kind: KIND_A blob: "" next {key: 2})", "m",
       R"({blob="",key=0,kind="KIND_A",next={key=2,values={}},score=7,values={}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decoded(c.type, c.text, c.expression), c.dump) << c.what;
  }
}

// The payload gathers values that are easily lost on the way: a 64-bit number held as a string, an
// enum number without a name, an optional field set to zero and a zero byte. Comparing bytes also
// requires the encoder to write the fields in protoc's order.
TEST_F(DecodeTest, DecodingAndEncodingAgainGivesTheSameBytes) {
  const std::string payload =
      Protoc(dir, std::string("--encode=game.Role ") + kAllFiles,
             R"(hp: 3 id: -1 guid: 18446744073709551615 name: "n" pos {x: 2} skills: [1, 2]
                items {id: 4} element: WATER resist: [9] npc: "x" vip: 0 avatar: "\000")");
  SetBytes("payload", payload);
  EXPECT_EQ(Eval<std::string>(state,
                              "must(pb.encode('game.Role', "
                              "must(pb.decode('game.Role', payload))))"),
            payload);
}

}  // namespace
}  // namespace qorvale::lua::testing
