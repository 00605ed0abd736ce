#include <gmock/gmock.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/lua/pb/PbTestSupport.h"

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

// File i imports file i + 1 and defines message chain.M<i>.
std::string ImportChain(int files, bool publicImports) {
  google::protobuf::FileDescriptorSet set;
  for (int i = 0; i < files; ++i) {
    google::protobuf::FileDescriptorProto* file = set.add_file();
    file->set_name("f" + std::to_string(i) + ".proto");
    file->set_package("chain");
    file->add_message_type()->set_name("M" + std::to_string(i));
    if (i + 1 < files) {
      file->add_dependency("f" + std::to_string(i + 1) + ".proto");
      if (publicImports) file->add_public_dependency(0);
    }
  }
  return set.SerializeAsString();
}

// The imports were followed by recursion, one call an import: 50,000 files overflowed the
// stack. libprotobuf itself follows public imports so, all the way down from every file.
TEST_F(LoadTest, LongImportChainsLoadAndLongPublicOnesFail) {
  const struct {
    int files;
    bool publicImports;
    std::string error;
  } cases[] = {
      {50000, false, ""},
      {33, true, ""},
      {34, true, "the public imports of file 'f0.proto' chain through more than 32 files"},
      {50000, true, "the public imports of file 'f49966.proto' chain through more than 32 files"},
  };
  for (const auto& c : cases) {
    State fresh;
    OpenPbModule(fresh.L());
    const std::string set = ImportChain(c.files, c.publicImports);
    lua_pushlstring(fresh.L(), set.data(), set.size());
    lua_setglobal(fresh.L(), "descriptors");
    EXPECT_EQ(Eval<std::string>(fresh, "select(2, pb.load(descriptors)) or ''"), c.error)
        << c.files << (c.publicImports ? " public" : "");
    EXPECT_EQ(Knows(fresh, "chain.M0"), c.error.empty()) << c.files;
  }
}

// Message chain.T<i> holds a chain.T<i + 1>; with `cycle` the last holds the first.
std::string TypeChain(int types, bool cycle) {
  google::protobuf::FileDescriptorSet set;
  google::protobuf::FileDescriptorProto* file = set.add_file();
  file->set_name("types.proto");
  file->set_package("chain");
  for (int i = 0; i < types; ++i) {
    google::protobuf::DescriptorProto* message = file->add_message_type();
    message->set_name("T" + std::to_string(i));
    if (i + 1 < types || cycle) {
      google::protobuf::FieldDescriptorProto* field = message->add_field();
      field->set_name("next");
      field->set_number(1);
      field->set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
      field->set_type(google::protobuf::FieldDescriptorProto::TYPE_MESSAGE);
      field->set_type_name(".chain.T" + std::to_string((i + 1) % types));
    }
  }
  return set.SerializeAsString();
}

// The message factory makes the prototypes of held types by recursion, on first use: a chain
// of 50,000 types overflowed the stack at the first encode.
TEST_F(LoadTest, TypesNestedTooDeeplyFailToLoad) {
  const std::string tooDeep = "message type 'chain.T0' nests message types more than 1000 deep";
  const struct {
    int types;
    bool cycle;
    std::string error;
  } cases[] = {
      {1000, false, ""},     {1000, true, ""},        {1001, false, tooDeep},
      {1001, true, tooDeep}, {50000, false, tooDeep},
  };
  for (const auto& c : cases) {
    State fresh;
    OpenPbModule(fresh.L());
    fresh.DoString(kHelpers, "pb-test");
    const std::string set = TypeChain(c.types, c.cycle);
    lua_pushlstring(fresh.L(), set.data(), set.size());
    lua_setglobal(fresh.L(), "descriptors");
    EXPECT_EQ(Eval<std::string>(fresh, "select(2, pb.load(descriptors)) or ''"), c.error)
        << c.types << (c.cycle ? " in a cycle" : "");
    if (c.error.empty()) {
      EXPECT_EQ(Eval<std::string>(fresh, R"(dump(must(pb.decode("chain.T0",
          must(pb.encode("chain.T0", {next = {next = {}}}))))))"),
                "{next={next={}}}")
          << c.types;
    }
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
