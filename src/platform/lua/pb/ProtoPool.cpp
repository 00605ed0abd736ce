#include "platform/lua/pb/ProtoPool.h"

#include <algorithm>
#include <climits>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/lua/pb/Codec.h"

namespace qorvale::lua::pb {

namespace gp = google::protobuf;

namespace {

class BuildErrors : public gp::DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string& filename, const std::string& element_name, const gp::Message*,
                ErrorLocation, const std::string& message) override {
    if (!text_.empty()) text_ += "; ";
    text_ += filename;
    if (!element_name.empty()) text_ += ": " + element_name;
    text_ += ": " + message;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

ProtoPool::ProtoPool()
    : pool_(std::make_unique<gp::DescriptorPool>()),
      factory_(std::make_unique<gp::DynamicMessageFactory>(pool_.get())) {}

void ProtoPool::Load(std::string_view bytes) {
  gp::FileDescriptorSet set;
  if (bytes.size() > INT_MAX || !set.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    throw PbError("bytes do not parse as a descriptor set");
  }
  Files files = files_;
  bool added = false;
  for (gp::FileDescriptorProto& file : *set.mutable_file()) {
    if (file.name().empty()) throw PbError("a file of the descriptor set has no name");
    // Source locations differ between builds of the same definitions.
    file.clear_source_code_info();
    const auto known = files.find(file.name());
    if (known == files.end()) {
      std::string name = file.name();
      files.emplace(std::move(name), std::move(file));
      added = true;
    } else if (known->second.SerializeAsString() != file.SerializeAsString()) {
      throw PbError("file '" + file.name() + "' conflicts with the loaded file of that name");
    }
  }
  if (!added) return;
  auto pool = Build(files);
  auto factory = std::make_unique<gp::DynamicMessageFactory>(pool.get());
  MakePrototypes(*pool, files, *factory);
  factory_.reset();
  pool_ = std::move(pool);
  factory_ = std::move(factory);
  files_ = std::move(files);
}

// The factory makes a type's prototype together with those of the types its fields hold, by
// recursion. Made here depth first, each type after the types it holds, a prototype finds
// those made already but the ones still open above it (round a cycle of types), so the
// factory recurses no deeper than this walk's stack, which is bounded.
void ProtoPool::MakePrototypes(const gp::DescriptorPool& pool, const Files& files,
                               gp::DynamicMessageFactory& factory) {
  std::vector<const gp::Descriptor*> types;
  for (const auto& [name, proto] : files) {
    const gp::FileDescriptor* file = pool.FindFileByName(name);
    for (int i = 0; i < file->message_type_count(); ++i) types.push_back(file->message_type(i));
  }
  for (std::size_t i = 0; i < types.size(); ++i) {
    for (int n = 0; n < types[i]->nested_type_count(); ++n) {
      types.push_back(types[i]->nested_type(n));
    }
  }
  struct Open {
    const gp::Descriptor* type;
    int nextField;
  };
  std::unordered_set<const gp::Descriptor*> seen;
  for (const gp::Descriptor* root : types) {
    if (!seen.insert(root).second) continue;
    std::vector<Open> open{{root, 0}};
    while (!open.empty()) {
      Open& top = open.back();
      if (top.nextField < top.type->field_count()) {
        const gp::Descriptor* held = top.type->field(top.nextField++)->message_type();
        if (held == nullptr || !seen.insert(held).second) continue;
        if (open.size() == kMaxTypeDepth) {
          throw PbError("message type '" + root->full_name() + "' nests message types more than " +
                        std::to_string(kMaxTypeDepth) + " deep");
        }
        open.push_back({held, 0});
        continue;
      }
      factory.GetPrototype(top.type);
      open.pop_back();
    }
  }
}

std::unique_ptr<gp::DescriptorPool> ProtoPool::Build(const Files& files) {
  auto pool = std::make_unique<gp::DescriptorPool>();
  PublicDepths publicDepths;
  for (const auto& file : files) BuildWithImports(*pool, files, file, publicDepths);
  return pool;
}

// libprotobuf follows public imports by recursion, through the whole chain below each import
// of every file it builds, so their depth is bounded.
int ProtoPool::PublicImportDepth(const Files::value_type& file, const PublicDepths& publicDepths) {
  int depth = 0;
  for (const int index : file.second.public_dependency()) {
    // A bad index is the pool builder's to report.
    if (index < 0 || index >= file.second.dependency_size()) continue;
    const auto imported = publicDepths.find(file.second.dependency(index));
    if (imported != publicDepths.end()) depth = std::max(depth, imported->second + 1);
  }
  if (depth > kMaxPublicImportDepth) {
    throw PbError("the public imports of file '" + file.first + "' chain through more than " +
                  std::to_string(kMaxPublicImportDepth) + " files");
  }
  return depth;
}

// Depth first with a stack of its own, each file after the files it imports: a set may chain
// imports through tens of thousands of files.
void ProtoPool::BuildWithImports(gp::DescriptorPool& pool, const Files& files,
                                 const Files::value_type& root, PublicDepths& publicDepths) {
  if (pool.FindFileByName(root.first) != nullptr) return;
  struct Open {
    const Files::value_type* file;
    int nextImport;
  };
  std::vector<Open> open{{&root, 0}};
  std::set<std::string_view> visiting{root.first};
  while (!open.empty()) {
    Open& top = open.back();
    const std::string& name = top.file->first;
    const gp::FileDescriptorProto& file = top.file->second;
    if (top.nextImport < file.dependency_size()) {
      const std::string& import = file.dependency(top.nextImport++);
      const auto imported = files.find(import);
      if (imported == files.end()) {
        throw PbError("file '" + name + "' imports '" + import + "', which is not loaded");
      }
      if (pool.FindFileByName(import) != nullptr) continue;
      if (!visiting.insert(imported->first).second) {
        throw PbError("the imports of file '" + import + "' form a cycle");
      }
      open.push_back({&*imported, 0});
      continue;
    }
    const int publicDepth = PublicImportDepth(*top.file, publicDepths);
    BuildErrors errors;
    if (pool.BuildFileCollectingErrors(file, &errors) == nullptr) {
      throw PbError("cannot load " + errors.text());
    }
    publicDepths.emplace(name, publicDepth);
    visiting.erase(name);
    open.pop_back();
  }
}

const gp::Descriptor* ProtoPool::FindMessage(std::string_view name) const {
  if (!name.empty() && name.front() == '.') name.remove_prefix(1);
  return pool_->FindMessageTypeByName(std::string(name));
}

std::unique_ptr<gp::Message> ProtoPool::NewMessage(const gp::Descriptor* type) {
  return std::unique_ptr<gp::Message>(factory_->GetPrototype(type)->New());
}

}  // namespace qorvale::lua::pb
