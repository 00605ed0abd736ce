#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace qorvale::lua::pb {

// The message types one script state has loaded, from the descriptor sets it was
// given, and the factory of their messages.
class ProtoPool {
 public:
  ProtoPool();

  // Adds the files of a serialized FileDescriptorSet. A file already loaded with the
  // same content is skipped; imports may name files of earlier sets. Throws PbError
  // and keeps the pool as it was when the set does not parse, a file conflicts with
  // a loaded one of the same name, an import is missing, public imports chain through
  // more than 32 files, message types hold message types more than 1000 deep, or a
  // file does not build.
  void Load(std::string_view bytes);

  // nullptr for a name that is no loaded message type; a leading '.' is allowed.
  const google::protobuf::Descriptor* FindMessage(std::string_view name) const;
  std::unique_ptr<google::protobuf::Message> NewMessage(const google::protobuf::Descriptor* type);

 private:
  using Files = std::map<std::string, google::protobuf::FileDescriptorProto, std::less<>>;

  // The pool is rebuilt from every file on each load that adds one, so a failed
  // load cannot leave part of its files behind.
  static std::unique_ptr<google::protobuf::DescriptorPool> Build(const Files& files);
  // Public imports re-export a file's imports: longer chains of them are refused.
  static constexpr int kMaxPublicImportDepth = 32;
  // By file name: how many public imports chain below the file.
  using PublicDepths = std::map<std::string_view, int>;
  static void BuildWithImports(google::protobuf::DescriptorPool& pool, const Files& files,
                               const Files::value_type& root, PublicDepths& publicDepths);
  static int PublicImportDepth(const Files::value_type& file, const PublicDepths& publicDepths);
  // Message types holding message types more deeply are refused.
  static constexpr std::size_t kMaxTypeDepth = 1000;
  static void MakePrototypes(const google::protobuf::DescriptorPool& pool, const Files& files,
                             google::protobuf::DynamicMessageFactory& factory);

  Files files_;
  std::unique_ptr<google::protobuf::DescriptorPool> pool_;
  // Declared after the pool: its prototypes refer to the pool's descriptors.
  std::unique_ptr<google::protobuf::DynamicMessageFactory> factory_;
};

}  // namespace qorvale::lua::pb
