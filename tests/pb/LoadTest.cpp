#include <gmock/gmock.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>

#include "pb/PbTestSupport.h"

namespace qorvale::lua::testing {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

using LoadTest = PbTest;

// Whether pb knows the type (an empty table may still lack required fields).
bool Knows(State& state, const std::string& type) {
  return Eval<std::string>(state, "select(2, pb.encode('" + type + "', {})) or ''") !=
         "unknown message type '" + type + "'";
}

TEST_F(LoadTest, LaterSetsMayImportFilesOfEarlierOnes) {
  EXPECT_EQ(Load("common.proto"), "");
  EXPECT_EQ(Load("role.proto", ""), "");
  EXPECT_EQ(Eval<std::string>(state, R"(dump(must(pb.decode("game.Role",
      must(pb.encode("game.Role", {pos = {x = 1}, element = "FIRE"})))).pos))"),
            "{x=1,y=0}");
}

TEST_F(LoadTest, AMissingImportFailsAndLoadsNothing) {
  EXPECT_EQ(Load("role.proto", ""),
            "file 'role.proto' imports 'common.proto', which is not loaded");
  EXPECT_FALSE(Knows(state, "game.Role"));
  EXPECT_EQ(Eval<std::string>(state, "select(2, pb.encode('game.Role', {}))"),
            "unknown message type 'game.Role'");
}

TEST_F(LoadTest, LoadingTheSameFilesAgainIsFine) {
  EXPECT_EQ(Load(kAllFiles), "");
  EXPECT_EQ(Load(kAllFiles), "");
  // Source locations are no part of the definitions.
  EXPECT_EQ(Load("role.proto", "--include_imports --include_source_info"), "");
  EXPECT_TRUE(Knows(state, "game.LoginReq"));
}

TEST_F(LoadTest, AConflictingRedefinitionFailsAndKeepsWhatWasLoaded) {
  ASSERT_EQ(Load("common.proto"), "");
  const struct {
    const char* what;
    const char* files;
    const char* include;
    std::string error;
  } cases[] = {
      {"another file named common.proto", "common.proto", "conflict",
       "file 'common.proto' conflicts with the loaded file of that name"},
      // legacy.proto comes first in the set and builds; it must not stay.
      {"another file defining game.Vec", "legacy.proto conflict/common.proto", ".",
       "\"game.Vec\" is already defined"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(Load(c.files, "--include_imports", c.include), HasSubstr(c.error)) << c.what;
    EXPECT_FALSE(Knows(state, "legacy.Record")) << c.what;
    // game.Vec is still the float one: field 1 as fixed32.
    EXPECT_EQ(Eval<std::string>(state, "must(pb.encode('game.Vec', {x = 1}))"),
              std::string("\x0d\x00\x00\x80\x3f", 5))
        << c.what;
  }
  // Nothing of the failed sets is kept for the next load to trip over.
  EXPECT_EQ(Load("legacy.proto"), "");
  EXPECT_TRUE(Knows(state, "legacy.Record"));
}

// A set that parses but whose file refers to a type nobody defines.
std::string Unbuildable() {
  google::protobuf::FileDescriptorSet set;
  google::protobuf::FileDescriptorProto* file = set.add_file();
  file->set_name("x.proto");
  google::protobuf::DescriptorProto* message = file->add_message_type();
  message->set_name("M");
  google::protobuf::FieldDescriptorProto* field = message->add_field();
  field->set_name("f");
  field->set_number(1);
  field->set_type_name(".nope.Missing");
  return set.SerializeAsString();
}

TEST_F(LoadTest, BytesThatAreNoDescriptorSetFail) {
  const struct {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"garbage", "\xff\xff\xff", "bytes do not parse as a descriptor set"},
      {"a truncated set", DescriptorSet(dir, kAllFiles).substr(0, 40),
       "bytes do not parse as a descriptor set"},
      {"a file that does not build", Unbuildable(), "\".nope.Missing\" is not defined"},
  };
  for (const auto& c : cases) {
    SetBytes("descriptors", c.bytes);
    EXPECT_THAT(Eval<std::string>(state,
                                  "(function() local ok, e = pb.load(descriptors) "
                                  "return tostring(ok) .. ': ' .. e end)()"),
                AllOf(HasSubstr("false: "), HasSubstr(c.error)))
        << c.what;
  }
}

TEST_F(LoadTest, EachStateHasItsOwnTypes) {
  ASSERT_EQ(Load(kAllFiles), "");
  State other;
  OpenPbModule(other.L());
  EXPECT_FALSE(Knows(other, "game.Role"));
  // Opening the module again keeps what the state has loaded.
  OpenPbModule(state.L());
  EXPECT_TRUE(Knows(state, "game.Role"));
  EXPECT_TRUE(Eval<bool>(state, "require('pb') == pb"));
}

}  // namespace
}  // namespace qorvale::lua::testing
